package com.morvane.velmira.demo;

import com.morvane.velmira.base.remote.FromServiceMsg;
import com.morvane.velmira.base.util.CodecWarpper;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.concurrent.TimeUnit;

/**
 * End-to-end demo: starts the gateway simulator (or connects to one already running),
 * connects to it over TCP and walks the whole life of a connection through the library,
 * printing every packet.
 *
 * <p>Arguments: {@code --sim PATH} (the gateway_sim to start) or {@code --connect HOST:PORT}
 * (a gateway_sim started by hand), and {@code --capture DIR}, a directory for what the run
 * leaves (c1/c2 = first and second connection): demo-c1-requests.bin, demo-c1-responses.bin,
 * demo-c2-requests.bin, demo-c2-responses.bin; demo-keys.txt with the session key the
 * gateway issued (UIN=HEX, for cw_dissect --key-file); demo-secrets.txt with the key and
 * every token of the run (NAME=HEX, for the check that no output shows them); and
 * gateway_sim.log, what the simulator it started wrote to stderr. The directory is made
 * owner-only (0700) and every file in it is a new file of mode 0600: the captures hold
 * the run's tokens in clear, as the simulator's own captures do. A directory that holds
 * another run's files is refused, never written over. The transcript never shows the key
 * or the tokens. Errors are one line starting "demo_launcher: " on stderr (the launcher
 * runs this class). Exits with status 1 when any step does not behave as expected or the
 * gateway cannot be reached, 2 on bad arguments. Two plain arguments are taken as
 * {@code --sim PATH --capture DIR}.
 */
public final class Demo {
    private static final String UIN = "10001";
    private static final String IMEI = "866000000000001";
    private static final byte[] KSID = "ksid-demo-0001".getBytes(StandardCharsets.US_ASCII);
    private static final int APP_ID = 537;
    private static final int READ_TIMEOUT_MS = 5000;

    private final CodecWarpper codec;
    private final ArrayDeque<FromServiceMsg> responses = new ArrayDeque<>();
    private final List<Integer> invalid = new ArrayList<>();
    /** Sizes and protection of the response packets cut from the stream, for the transcript. */
    private final ArrayDeque<int[]> cutPackets = new ArrayDeque<>();
    private final ByteArrayOutputStream cutBuffer = new ByteArrayOutputStream();
    private final File captureDir;

    private Socket socket;
    private int connection;
    private boolean shortHead;
    private ByteArrayOutputStream sentCapture;
    private ByteArrayOutputStream receivedCapture;
    private int seq;
    private int passed;
    private int failed;
    private int packetsSent;
    private int packetsReceived;
    private long bytesSent;
    private long bytesReceived;
    private int chunks;
    /** While a burst is received, only its first three packets and its last are shown. */
    private int burstTotal;
    private int burstSeen;

    private Demo(File captureDir) {
        this.captureDir = captureDir;
        this.codec = new CodecWarpper(new CodecWarpper.Listener() {
            @Override
            public void onResponse(FromServiceMsg msg) {
                responses.add(msg);
                printResponse(msg);
            }

            @Override
            public void onInvalidData(int declaredTotal) {
                invalid.add(declaredTotal);
                System.out.printf("<- c%d  onInvalidData: declared total %d above the maximum %d%n", connection,
                        declaredTotal, codec.getMaxPackageSize());
            }
        });
    }

    static final String USAGE = "usage: demo_launcher [--sim PATH | --connect HOST:PORT] [--capture DIR]";
    /** How the tool names itself in every line it writes about itself. */
    static final String NAME = "demo_launcher";
    /** Everything a run writes into its capture directory. */
    static final String[] RUN_FILES = {"demo-c1-requests.bin", "demo-c1-responses.bin", "demo-c2-requests.bin",
        "demo-c2-responses.bin", "demo-keys.txt", "demo-secrets.txt", "gateway_sim.log"};
    private static final Set<PosixFilePermission> OWNER_DIR = PosixFilePermissions.fromString("rwx------");
    private static final FileAttribute<Set<PosixFilePermission>> OWNER_FILE =
            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"));

    /** The gateway could not be reached or went away: one line, no stack trace. */
    static final class GatewayFailure extends IOException {
        GatewayFailure(String message) {
            super(message);
        }
    }

    public static void main(String[] args) throws Exception {
        String simPath = null;
        String connect = null;
        String capture = null;
        // The older form, still used by programs that run this class directly:
        // the gateway_sim executable and the capture directory.
        if (args.length == 2 && !args[0].startsWith("--") && !args[1].startsWith("--")) {
            args = new String[] {"--sim", args[0], "--capture", args[1]};
        }
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            if ((a.equals("--sim") || a.equals("--connect") || a.equals("--capture")) && i + 1 < args.length) {
                String v = args[++i];
                if (a.equals("--sim")) {
                    simPath = v;
                } else if (a.equals("--connect")) {
                    connect = v;
                } else {
                    capture = v;
                }
            } else {
                usage(NAME + ": unknown option or missing value: " + a);
            }
        }
        // The launcher passes the built simulator first; --connect given later wins over it.
        if (connect != null) simPath = null;
        if (simPath == null && connect == null) usage(NAME + ": give --sim PATH or --connect HOST:PORT");
        if (capture == null) usage(NAME + ": give --capture DIR");
        InetSocketAddress gateway = null;
        if (connect != null) {
            gateway = parseHostPort(connect);
            if (gateway == null) usage(NAME + ": --connect takes HOST:PORT, got '" + connect + "'");
        }
        File dir = new File(capture);
        String refused = prepareCaptureDir(dir.toPath());
        if (refused != null) {
            System.err.println(NAME + ": " + refused);
            System.exit(2);
        }
        Demo demo = new Demo(dir);
        boolean ok = false;
        Process sim = null;
        try {
            if (connect != null) {
                System.out.println("gateway: " + connect + ", started by hand");
                ok = demo.run(gateway, null);
            } else {
                // The simulator's stderr goes to a file: interleaved with the transcript
                // it would split its lines.
                File log = demo.createOwnerOnly("gateway_sim.log").toFile();
                try {
                    sim = new ProcessBuilder(simPath, "--max-connections", "2", "--timeout", "60", "--verbose")
                            .redirectError(ProcessBuilder.Redirect.appendTo(log)).start();
                } catch (IOException e) {
                    throw new GatewayFailure("cannot start the simulator " + simPath + ": " + e.getMessage());
                }
                InetSocketAddress at = listening(sim);
                ok = at != null && demo.run(at, sim);
            }
        } catch (IOException e) {
            // A gateway that is not there or goes away is a plain message, not a trace.
            String why = e instanceof GatewayFailure ? e.getMessage() : "the connection to the gateway failed: " + e;
            System.err.println(NAME + ": " + why);
            ok = false;
        } finally {
            if (sim != null) sim.destroy();
        }
        // Success returns to the launcher, which still checks the VM's own output.
        if (!ok) System.exit(1);
    }

    /**
     * Makes `dir` the owner's only (created 0700, or narrowed to it) and checks that no
     * earlier run left its files there; what is wrong, or null.
     */
    static String prepareCaptureDir(Path dir) {
        try {
            if (!Files.isDirectory(dir)) {
                Files.createDirectories(dir, PosixFilePermissions.asFileAttribute(OWNER_DIR));
            } else if (!Files.getPosixFilePermissions(dir).equals(OWNER_DIR)) {
                Files.setPosixFilePermissions(dir, OWNER_DIR);
            }
        } catch (IOException | SecurityException e) {
            return "cannot make " + dir + " a folder only its owner can read (" + e.getMessage()
                    + "); give a folder of your own";
        }
        List<String> left = new ArrayList<>();
        for (String name : RUN_FILES) {
            if (Files.exists(dir.resolve(name), java.nio.file.LinkOption.NOFOLLOW_LINKS)) left.add(name);
        }
        if (!left.isEmpty()) {
            return dir + " already holds the files of another run (" + String.join(", ", left)
                    + "), which a run never overwrites; give a new folder, or leave --capture out for one made per run";
        }
        return null;
    }

    private static void usage(String problem) {
        System.err.println(problem);
        System.err.println(USAGE);
        System.exit(2);
    }

    /** HOST:PORT, also [v6-address]:PORT; null when it is not that. */
    static InetSocketAddress parseHostPort(String s) {
        int colon = s.lastIndexOf(':');
        if (colon <= 0 || colon == s.length() - 1) return null;
        String host = s.substring(0, colon);
        if (host.startsWith("[") && host.endsWith("]")) host = host.substring(1, host.length() - 1);
        int port;
        try {
            port = Integer.parseInt(s.substring(colon + 1));
        } catch (NumberFormatException e) {
            return null;
        }
        if (host.isEmpty() || port < 1 || port > 65535) return null;
        return new InetSocketAddress(host, port);
    }

    /** The address from the simulator's first line, "listening 127.0.0.1:PORT". */
    private static InetSocketAddress listening(Process sim) throws IOException {
        BufferedReader simOut = new BufferedReader(new InputStreamReader(sim.getInputStream(), StandardCharsets.US_ASCII));
        String first = simOut.readLine();
        System.out.println("gateway: " + first);
        if (first == null || !first.startsWith("listening 127.0.0.1:")) {
            System.out.println(NAME + ": FAILED, the simulator did not say where it listens");
            return null;
        }
        return new InetSocketAddress("127.0.0.1", Integer.parseInt(first.substring(first.lastIndexOf(':') + 1)));
    }

    /** Walks the steps against the gateway at `gateway`; `sim` is the simulator this run started, or null. */
    private boolean run(InetSocketAddress gateway, Process sim) throws Exception {

        step("init");
        codec.init(null);
        check(codec.getMaxPackageSize() == 1048576, "the maximum packet size starts at 1048576");
        CodecWarpper.setKsid(KSID);

        connect(gateway);

        step("login.auth under the fallback key");
        byte[] login = send("login.auth", "password:demo".getBytes(StandardCharsets.US_ASCII));
        check(login[8] == 2, "the login request goes under the fallback key (encryptType 2)");
        FromServiceMsg answer = awaitOne();
        List<byte[]> issued = answer == null ? null : lvFields(answer.getSornBuffer());
        check(answer != null && answer.getResultCode() == 1000 && answer.getRequestSsoSeq() == seq,
                "the login answer succeeds for the same seq");
        check(issued != null && issued.size() == 4 && issued.get(0).length == 16,
                "it carries a 16-byte session key, a2, d2 and reqToken");
        if (issued == null || issued.size() != 4) return finish(sim);
        byte[] key = issued.get(0), a2 = issued.get(1), d2 = issued.get(2), reqToken = issued.get(3);

        step("setAccountKey from the login answer");
        codec.setAccountKey(UIN, null, a2, null, null, d2, null, key, reqToken, null);
        writeKeys(key, a2, d2, reqToken);
        System.out.println("   (session key written to demo-keys.txt for the dissector, not shown here)");

        step("a service request under the account key");
        byte[] body = {0x0A, 0x0B, 0x0C, 0x0D};
        byte[] service = send("friendlist.getList", body);
        check(service[8] == 1, "the request goes under the account key (encryptType 1)");
        FromServiceMsg echo = awaitOne();
        check(echo != null && echo.getResultCode() == 1000 && Arrays.equals(echo.getSornBuffer(), body)
                && "friendlist.getList".equals(echo.getServiceCmd()) && UIN.equals(echo.getUin()),
                "the answer decrypts and echoes the payload");

        step("the full request head carries imei, ksid and the tokens");
        byte[] fullInspect = send("sim.inspect", null);
        List<byte[]> seen = inspect(awaitOne());
        check(seen != null && "full".equals(ascii(seen.get(0))) && IMEI.equals(ascii(seen.get(1)))
                && Arrays.equals(seen.get(2), KSID) && Arrays.equals(seen.get(3), a2)
                && Arrays.equals(seen.get(4), d2) && Arrays.equals(seen.get(5), reqToken),
                "the gateway saw the full head with imei, ksid, a2, d2 and reqToken");

        step("a heartbeat in clear");
        byte[] heartbeat = send("Heartbeat.Alive", null);
        check(heartbeat[8] == 0, "the heartbeat goes in clear (encryptType 0), whatever its case");
        FromServiceMsg alive = awaitOne();
        check(alive != null && alive.getResultCode() == 1000 && "Heartbeat.Alive".equals(alive.getServiceCmd())
                && alive.getSornBuffer() == null, "the gateway answers it in clear, without payload");

        step("the short head after setUseSimpleHead");
        codec.setUseSimpleHead(UIN, true);
        shortHead = true;
        byte[] shortInspect = send("sim.inspect", null);
        seen = inspect(awaitOne());
        check(seen != null && "short".equals(ascii(seen.get(0))) && seen.get(1).length == 0
                && seen.get(2).length == 0 && seen.get(3).length == 0 && Arrays.equals(seen.get(4), d2),
                "the gateway saw the short head: no a2, imei or ksid; d2 still in the outer head");
        check(shortInspect.length < fullInspect.length, "the same request is shorter with the short head");

        step("a gateway result code maps to a failure");
        send("sim.retcode", be32(6));
        FromServiceMsg mapped = awaitOne();
        check(mapped != null && mapped.getResultCode() == 1002 && mapped.isBusinessFail()
                && mapped.getBusinessFailCode() == 1002, "retCode=6 arrives as result=1002 with setBusinessFail");

        step("a burst of many packets in one stream");
        int burst = 200;
        int chunksBefore = chunks;
        burstTotal = burst;
        burstSeen = 0;
        send("sim.burst", be32(burst));
        List<FromServiceMsg> all = await(burst, false);
        burstTotal = 0;
        boolean inOrder = all.size() == burst;
        for (int i = 0; inOrder && i < burst; i++) {
            inOrder = all.get(i).getResultCode() == 1000 && Arrays.equals(all.get(i).getSornBuffer(), be32(i));
        }
        check(inOrder, burst + " packets delivered in stream order (" + (chunks - chunksBefore) + " reads)");

        step("a packet under a wrong key is still delivered");
        send("sim.wrongkey", null);
        FromServiceMsg wrong = awaitOne();
        check(wrong != null && wrong.getResultCode() == 1099 && wrong.getBusinessFailCode() == 1099
                && UIN.equals(wrong.getUin()), "it arrives undecodable: result=1099, the uin of its outer head");

        step("an oversized packet goes to onInvalidData");
        send("sim.oversize", null);
        List<FromServiceMsg> none = await(1, true);
        check(none.isEmpty() && invalid.size() == 1 && invalid.get(0) == 1048577,
                "onInvalidData(1048577), no onResponse");
        codec.onReceData(null);
        check(invalid.size() == 2 && invalid.get(1) == 1048577, "the stream stays stuck until the connection closes");
        disconnect();

        step("reconnect after onConnClose");
        connect(gateway);
        byte[] again = send("sim.inspect", null);
        seen = inspect(awaitOne());
        check(again[8] == 1, "the account key survives onConnClose");
        check(seen != null && "full".equals(ascii(seen.get(0))),
                "onConnClose emptied the short-head list: the full head again");
        send("heartbeat.ping", null);
        FromServiceMsg ping = awaitOne();
        check(ping != null && ping.getResultCode() == 1000, "a heartbeat on the new connection");

        step("removeAccountKey");
        codec.removeAccountKey(UIN);
        byte[] after = send("friendlist.getList", body);
        check(after[8] == 2, "without a key the request goes under the fallback key (encryptType 2)");
        FromServiceMsg fallback = awaitOne();
        check(fallback != null && fallback.getResultCode() == 1000 && Arrays.equals(fallback.getSornBuffer(), body),
                "the gateway answers under the fallback key");
        disconnect();

        return finish(sim);
    }

    private boolean finish(Process sim) throws InterruptedException {
        if (sim != null) {
            step("the gateway stops by itself");
            boolean exited = sim.waitFor(10, TimeUnit.SECONDS);
            check(exited && sim.exitValue() == 0, "gateway_sim exits with status 0 after its two connections");
        }
        System.out.println();
        System.out.printf("summary: %d packets sent (%d bytes), %d received (%d bytes, %d reads), "
                + "%d onInvalidData; %d checks passed, %d failed%n", packetsSent, bytesSent, packetsReceived,
                bytesReceived, chunks, invalid.size(), passed, failed);
        System.out.println(failed == 0 ? NAME + ": all steps behaved as expected" : NAME + ": FAILED");
        return failed == 0;
    }

    // ---- connection ---------------------------------------------------------

    private void connect(InetSocketAddress gateway) throws IOException {
        ++connection;
        socket = new Socket();
        try {
            socket.connect(gateway, READ_TIMEOUT_MS);
        } catch (IOException e) {
            socket.close();
            throw new GatewayFailure("cannot connect to " + gateway.getHostString() + ":" + gateway.getPort() + ": "
                    + e.getMessage());
        }
        socket.setSoTimeout(READ_TIMEOUT_MS);
        socket.setTcpNoDelay(true);
        sentCapture = new ByteArrayOutputStream();
        receivedCapture = new ByteArrayOutputStream();
        cutBuffer.reset();
        cutPackets.clear();
        System.out.printf("== c%d: connected to %s:%d%n", connection, gateway.getHostString(), gateway.getPort());
    }

    private void disconnect() throws IOException {
        socket.close();
        codec.onConnClose();
        shortHead = false;
        writeOwnerOnly("demo-c" + connection + "-requests.bin", sentCapture.toByteArray());
        writeOwnerOnly("demo-c" + connection + "-responses.bin", receivedCapture.toByteArray());
        System.out.printf("== c%d: closed, onConnClose%n", connection);
    }

    private byte[] send(String cmd, byte[] payload) throws IOException {
        ++seq;
        byte[] packet = codec.encodeRequest(seq, IMEI, cmd, APP_ID, 0, UIN, (byte) 0, payload);
        int headEnd = outerHeadEnd(packet, true);
        System.out.printf("-> c%d %5d B  type=%d  head=%-5s  seq=%-3d %-20s  body %s%n", connection, packet.length,
                packet[8], shortHead ? "short" : "full", seq, cmd, hex(packet, headEnd, 12));
        check(be32At(packet, 0) == packet.length, null);
        OutputStream out = socket.getOutputStream();
        out.write(packet);
        out.flush();
        sentCapture.write(packet);
        packetsSent++;
        bytesSent += packet.length;
        return packet;
    }

    private FromServiceMsg awaitOne() throws IOException {
        List<FromServiceMsg> got = await(1, false);
        return got.size() == 1 ? got.get(0) : null;
    }

    /** Reads and feeds the library until `count` responses arrived or invalid data was reported. */
    private List<FromServiceMsg> await(int count, boolean expectInvalid) throws IOException {
        int invalidBefore = invalid.size();
        InputStream in = socket.getInputStream();
        byte[] buf = new byte[4096];
        while (responses.size() < count && invalid.size() == invalidBefore) {
            int n;
            try {
                n = in.read(buf);
            } catch (SocketTimeoutException e) {
                break;
            }
            if (n < 0) break;
            byte[] chunk = Arrays.copyOf(buf, n);
            receivedCapture.write(chunk);
            bytesReceived += n;
            chunks++;
            cut(chunk);
            codec.onReceData(chunk);
        }
        List<FromServiceMsg> got = new ArrayList<>(responses);
        responses.clear();
        if (!expectInvalid && got.size() != count) {
            check(false, "expected " + count + " responses, got " + got.size());
        }
        return got;
    }

    /** Follows the packet boundaries of the response stream, only to show sizes in the transcript. */
    private void cut(byte[] chunk) {
        cutBuffer.write(chunk, 0, chunk.length);
        byte[] b = cutBuffer.toByteArray();
        int pos = 0;
        while (b.length - pos >= 4) {
            int total = be32At(b, pos);
            if (total < 4 || total > codec.getMaxPackageSize() || total > b.length - pos) break;
            cutPackets.add(new int[] {total, total > 8 ? b[pos + 8] : -1, pos});
            pos += total;
        }
        cutBuffer.reset();
        cutBuffer.write(b, pos, b.length - pos);
    }

    private void printResponse(FromServiceMsg msg) {
        packetsReceived++;
        int[] info = cutPackets.poll();
        if (burstTotal > 0 && ++burstSeen > 3 && burstSeen < burstTotal) {
            if (burstSeen == 4) System.out.printf("   ... %d more like these ...%n", burstTotal - 4);
            return;
        }
        String payload;
        if ("login.auth".equals(msg.getServiceCmd())) {
            payload = "payload <session key and tokens, not shown>";
        } else if (msg.getSornBuffer() == null) {
            payload = null;
        } else {
            payload = "payload " + hex(msg.getSornBuffer(), 0, 12);
        }
        String result = msg.getResultCode() == 1099 ? "1099 (undecodable)" : Integer.toString(msg.getResultCode());
        System.out.printf("<- c%d %5d B  type=%d  head=%-5s  seq=%-3d %-20s  result=%s %s%n", connection,
                info == null ? -1 : info[0], info == null ? -1 : info[1], "resp", msg.getRequestSsoSeq(),
                msg.getServiceCmd().isEmpty() ? "(none)" : msg.getServiceCmd(), result,
                payload == null ? "no payload" : payload);
    }

    // ---- checks -------------------------------------------------------------

    private static void step(String name) {
        System.out.println();
        System.out.println("## " + name);
    }

    private void check(boolean ok, String what) {
        if (what == null) {  // a silent invariant: only a failure is shown
            if (!ok) check(false, "the total length word equals the packet size");
            return;
        }
        if (ok) {
            passed++;
        } else {
            failed++;
        }
        System.out.println((ok ? "   ok    " : "   FAIL  ") + what);
    }

    private List<byte[]> inspect(FromServiceMsg msg) {
        List<byte[]> fields = msg == null ? null : lvFields(msg.getSornBuffer());
        return fields != null && fields.size() == 6 ? fields : null;
    }

    private void writeKeys(byte[] key, byte[] a2, byte[] d2, byte[] reqToken) throws IOException {
        writeOwnerOnly("demo-keys.txt", "# session key the gateway issued in the demo\n" + UIN + "=" + hexAll(key) + "\n");
        writeOwnerOnly("demo-secrets.txt", "# every key and token of this run, for the check that no output shows them\n"
                + "key=" + hexAll(key) + "\na2=" + hexAll(a2) + "\nd2=" + hexAll(d2) + "\nreqToken=" + hexAll(reqToken)
                + "\n");
    }

    /** A new file that only its owner can read, created so before anything is in it; never over another. */
    private Path createOwnerOnly(String name) throws IOException {
        return Files.createFile(new File(captureDir, name).toPath(), OWNER_FILE);
    }

    private void writeOwnerOnly(String name, byte[] bytes) throws IOException {
        Files.write(createOwnerOnly(name), bytes);
    }

    private void writeOwnerOnly(String name, String text) throws IOException {
        writeOwnerOnly(name, text.getBytes(StandardCharsets.US_ASCII));
    }

    private static String hexAll(byte[] b) {
        return hex(b, 0, b.length);
    }

    // ---- bytes --------------------------------------------------------------

    /** Splits a payload of LV fields (a 4-byte length that counts itself, then the value). */
    private static List<byte[]> lvFields(byte[] b) {
        if (b == null) return null;
        List<byte[]> out = new ArrayList<>();
        int pos = 0;
        while (pos < b.length) {
            if (b.length - pos < 4) return null;
            int len = be32At(b, pos);
            if (len < 4 || len - 4 > b.length - pos - 4) return null;
            out.add(Arrays.copyOfRange(b, pos + 4, pos + len));
            pos += len;
        }
        return out;
    }

    /** Offset of the body: total, lead word, encryptType, [d2 LV,] callerFlag, uin LV. */
    private static int outerHeadEnd(byte[] p, boolean request) {
        int pos = 9;
        if (request) pos += be32At(p, pos);
        pos += 1;
        return pos + be32At(p, pos);
    }

    private static int be32At(byte[] b, int at) {
        return ((b[at] & 0xFF) << 24) | ((b[at + 1] & 0xFF) << 16) | ((b[at + 2] & 0xFF) << 8) | (b[at + 3] & 0xFF);
    }

    private static byte[] be32(int v) {
        return new byte[] {(byte) (v >>> 24), (byte) (v >>> 16), (byte) (v >>> 8), (byte) v};
    }

    private static String ascii(byte[] b) {
        return new String(b, StandardCharsets.US_ASCII);
    }

    private static String hex(byte[] b, int from, int max) {
        StringBuilder s = new StringBuilder();
        int end = Math.min(b.length, from + max);
        for (int i = from; i < end; i++) {
            s.append(Character.forDigit((b[i] >> 4) & 0xF, 16)).append(Character.forDigit(b[i] & 0xF, 16));
        }
        if (b.length > end) s.append("..");
        return s.toString();
    }
}
