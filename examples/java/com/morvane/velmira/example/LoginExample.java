package com.morvane.velmira.example;

import com.morvane.velmira.base.remote.FromServiceMsg;
import com.morvane.velmira.base.util.CodecWarpper;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A login and one service request through the library over TCP, as an app's network
 * layer does them: {@code login.auth} goes under the fallback key, its answer carries
 * the account's session key and tokens, {@code setAccountKey} stores them from inside
 * {@code onResponse}, and the next request goes under the session key. The read loop
 * ends as soon as the last answer has arrived.
 *
 * <p>Run against the gateway simulator ({@code gateway_sim}, which prints
 * {@code listening 127.0.0.1:PORT}), with the installed package under PREFIX:
 *
 * <pre>
 * java -Xcheck:jni -Djava.library.path=PREFIX/lib \
 *      -cp PREFIX/share/codecwrapper/codecwrapper-host.jar:CLASSES \
 *      com.morvane.velmira.example.LoginExample 127.0.0.1:PORT
 * </pre>
 *
 * <p>One line per packet on standard output; the session key and the tokens are never
 * printed. Exit status 0 when both answers arrived as expected, 1 when not (or the
 * gateway cannot be reached), 2 on bad arguments.
 */
public final class LoginExample {
    private static final String UIN = "10001";
    private static final String IMEI = "866000000000001";
    private static final byte[] KSID = "ksid-example-01".getBytes(StandardCharsets.US_ASCII);
    private static final int APP_ID = 537;
    private static final byte[] CREDENTIALS = "password:example".getBytes(StandardCharsets.US_ASCII);
    private static final byte[] HELLO = "hello".getBytes(StandardCharsets.US_ASCII);
    /** A guard against a gateway that stops answering, not a pace the gateway must keep. */
    private static final int READ_TIMEOUT_MS = 30_000;

    private final OutputStream out;
    private final CodecWarpper codec;
    private int seq;
    /** Set inside the callbacks: the read loop stops after the chunk being delivered. */
    private boolean done;
    private boolean ok;

    private LoginExample(OutputStream out) {
        this.out = out;
        this.codec = new CodecWarpper(new CodecWarpper.Listener() {
            @Override
            public void onResponse(FromServiceMsg msg) {
                handle(msg);
            }

            @Override
            public void onInvalidData(int total) {
                System.out.println("<- a packet declares " + total + " bytes, above the maximum; closing");
                done = true;
            }
        });
    }

    public static void main(String[] args) throws IOException {
        int colon = args.length == 1 ? args[0].lastIndexOf(':') : -1;
        int port = colon > 0 ? parsePort(args[0].substring(colon + 1)) : -1;
        if (port < 0) {
            System.err.println("usage: LoginExample HOST:PORT");
            System.exit(2);
        }
        String host = args[0].substring(0, colon);
        boolean ok;
        try (Socket socket = new Socket(host, port)) {
            socket.setSoTimeout(READ_TIMEOUT_MS);
            System.out.println("connected to " + host + ":" + port);
            ok = new LoginExample(socket.getOutputStream()).run(socket.getInputStream());
        } catch (IOException | UncheckedIOException e) {
            System.err.println("LoginExample: " + e.getMessage());
            ok = false;
        }
        System.exit(ok ? 0 : 1);
    }

    private boolean run(InputStream in) throws IOException {
        codec.init(null);                        // once, before the first onReceData
        CodecWarpper.setKsid(KSID);
        send("login.auth", CREDENTIALS);         // under the fallback key
        byte[] chunk = new byte[64 * 1024];
        for (int n; !done && (n = in.read(chunk)) > 0; ) {
            codec.onReceData(Arrays.copyOf(chunk, n));  // onResponse runs inside, once per packet
        }
        codec.onConnClose();                     // after every connection, before the next one
        if (!done) System.out.println("the gateway closed the connection before the last answer");
        return ok;
    }

    /** Called inside onReceData, once per packet. */
    private void handle(FromServiceMsg msg) {
        String cmd = msg.getServiceCmd();
        System.out.println("<- " + cmd + " seq=" + msg.getRequestSsoSeq() + " result=" + msg.getResultCode());
        if (msg.getResultCode() != 1000) {
            done = true;
        } else if (cmd.equals("login.auth")) {
            LoginAnswer answer = LoginAnswer.read(msg.getSornBuffer());
            if (answer == null) {
                System.out.println("   the login answer is not LV(key) LV(a2) LV(d2) LV(reqToken)");
                done = true;
                return;
            }
            codec.setAccountKey(UIN, null, answer.a2, null, null, answer.d2, null, answer.key, answer.reqToken, null);
            System.out.println("   session key and tokens stored for " + UIN + " (not shown)");
            send("friendlist.getList", HELLO);   // now under the session key
        } else {
            ok = Arrays.equals(msg.getSornBuffer(), HELLO);
            System.out.println(ok ? "   the payload came back" : "   the payload did not come back");
            done = true;
        }
    }

    private void send(String cmd, byte[] payload) {
        byte[] packet = codec.encodeRequest(++seq, IMEI, cmd, APP_ID, 0, UIN, (byte) 0, payload);
        // Byte 8 is the outer head's encryptType: 1 session key, 2 fallback key, 0 clear.
        System.out.println("-> " + cmd + " seq=" + seq + " " + packet.length + " bytes, encryptType " + packet[8]);
        try {
            out.write(packet);
        } catch (IOException e) {
            throw new UncheckedIOException(e);   // leaves onReceData with the exception
        }
    }

    private static int parsePort(String s) {
        try {
            int port = Integer.parseInt(s);
            return port >= 1 && port <= 65535 ? port : -1;
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    /**
     * The payload of the answer to login.auth: four LV fields, key, a2, d2 and reqToken,
     * each a 4-byte big-endian length that counts itself, then the value.
     */
    static final class LoginAnswer {
        final byte[] key;
        final byte[] a2;
        final byte[] d2;
        final byte[] reqToken;

        private LoginAnswer(byte[][] fields) {
            key = fields[0];
            a2 = fields[1];
            d2 = fields[2];
            reqToken = fields[3];
        }

        /** The four fields, or null when the payload is not exactly them or the key is shorter than 16 bytes. */
        static LoginAnswer read(byte[] payload) {
            if (payload == null) return null;
            ByteBuffer in = ByteBuffer.wrap(payload);  // big-endian
            byte[][] fields = new byte[4][];
            for (int i = 0; i < fields.length; i++) {
                if (in.remaining() < 4) return null;
                int length = in.getInt();
                if (length < 4 || length - 4 > in.remaining()) return null;
                fields[i] = new byte[length - 4];
                in.get(fields[i]);
            }
            if (in.hasRemaining() || fields[0].length < 16) return null;
            return new LoginAnswer(fields);
        }
    }
}
