package com.morvane.velmira.bench;

import com.morvane.velmira.base.remote.FromServiceMsg;
import com.morvane.velmira.base.util.CodecWarpper;

import java.util.Arrays;
import java.util.Random;

/**
 * Hot loops of the JNI benchmarks, run in Java so that what is timed is what an
 * app pays: the library through its native methods, and the pure-Java peer
 * through plain calls. Every loop returns the nanoseconds it took.
 */
public final class JniBench {
    static final String UIN = "2571093381";
    static final String IMEI = "866819027236658";
    static final String COMMAND = "MessageSvc.PbSendMsg";
    static final String HEARTBEAT = "Heartbeat.Alive";
    static final String PUSH_COMMAND = "OnlinePush.ReqPush";

    /** Counts what it is given and nothing else. */
    static final class CountingListener implements CodecWarpper.Listener {
        long responses;
        long invalid;

        @Override
        public void onResponse(FromServiceMsg msg) {
            responses++;
        }

        @Override
        public void onInvalidData(int declaredTotal) {
            invalid++;
        }
    }

    /** Folds every field of every message into one value, to compare two decoders. */
    static final class DigestListener implements CodecWarpper.Listener {
        long digest = 17;
        long responses;

        private void mix(long v) {
            digest = digest * 1000003 + v;
        }

        @Override
        public void onResponse(FromServiceMsg m) {
            responses++;
            mix(m.getAppId());
            mix(m.getRequestSsoSeq());
            mix(m.getUin().hashCode());
            mix(m.getServiceCmd().hashCode());
            mix(m.getResultCode());
            mix(m.isBusinessFail() ? m.getBusinessFailCode() : -1);
            mix(m.getSornBuffer() == null ? -1 : Arrays.hashCode(m.getSornBuffer()));
        }

        @Override
        public void onInvalidData(int declaredTotal) {
            mix(declaredTotal);
        }
    }

    /** Forwards to a listener that can be swapped, so one codec serves both checks and timing. */
    static final class Switch implements CodecWarpper.Listener {
        CodecWarpper.Listener target;

        @Override
        public void onResponse(FromServiceMsg msg) {
            target.onResponse(msg);
        }

        @Override
        public void onInvalidData(int declaredTotal) {
            target.onInvalidData(declaredTotal);
        }
    }

    static final CountingListener libCounter = new CountingListener();
    static final CountingListener peerCounter = new CountingListener();
    static final Switch libListener = new Switch();
    static final Switch peerListener = new Switch();
    static CodecWarpper codec;
    static PeerCodec peer;
    static volatile long sink;

    private JniBench() {}

    public static void setup(byte[] key, byte[] a2, byte[] d2, byte[] reqToken, byte[] ksid, byte[] fallbackKey) {
        libListener.target = libCounter;
        peerListener.target = peerCounter;
        codec = new CodecWarpper(libListener);
        codec.init(null);
        codec.setAccountKey(UIN, null, a2, null, null, d2, null, key, reqToken, null);
        CodecWarpper.setKsid(ksid);
        peer = new PeerCodec(fallbackKey, peerListener);
        peer.setAccountKey(UIN, a2, d2, key, reqToken);
        peer.setKsid(ksid);
    }

    /** The codec the library loops drive, for the C++ side's own JNI calls on it. */
    public static CodecWarpper codec() {
        return codec;
    }

    public static String imei() {
        return IMEI;
    }

    public static String uin() {
        return UIN;
    }

    public static String command(int size, boolean request) {
        return request ? command(size) : PUSH_COMMAND;
    }

    public static byte[] payload(int size) {
        byte[] p = new byte[size];
        for (int i = 0; i < size; i++) p[i] = (byte) (i * 131 + 7);
        return p;
    }

    private static String command(int size) {
        return size == 0 ? HEARTBEAT : COMMAND;
    }

    // ---- request road ----

    public static byte[] encodeOnce(int size) {
        return codec.encodeRequest(1, IMEI, command(size), 537_000_000, 0, UIN, (byte) 0, payload(size));
    }

    public static long encodeLoop(int n, int size) {
        final byte[] p = payload(size);
        final String cmd = command(size);
        long acc = 0;
        final long t0 = System.nanoTime();
        for (int i = 0; i < n; i++) {
            final byte[] packet = codec.encodeRequest(i, IMEI, cmd, 537_000_000, 0, UIN, (byte) 0, p);
            acc += packet[packet.length - 1];
        }
        final long t1 = System.nanoTime();
        sink = acc;
        return t1 - t0;
    }

    /**
     * The JNI floor of a request entered from Java: a native method of
     * encodeRequest's arguments, registered by the benchmark program, that makes
     * the floor's JNI calls and nothing else.
     */
    static native byte[] floorEncode(int seq, String imei, String serviceCmd, int appParam1, int appParam2,
            String uin, byte callerFlag, byte[] payload);

    public static long floorEncodeLoop(int n, int size) {
        final byte[] p = payload(size);
        final String cmd = command(size);
        long acc = 0;
        final long t0 = System.nanoTime();
        for (int i = 0; i < n; i++) {
            final byte[] packet = floorEncode(i, IMEI, cmd, 537_000_000, 0, UIN, (byte) 0, p);
            acc += packet[packet.length - 1];
        }
        final long t1 = System.nanoTime();
        sink = acc;
        return t1 - t0;
    }

    public static long peerEncodeLoop(int n, int size) {
        final byte[] p = payload(size);
        final String cmd = command(size);
        long acc = 0;
        final long t0 = System.nanoTime();
        for (int i = 0; i < n; i++) {
            final byte[] packet = peer.encodeRequest(i, IMEI, cmd, 537_000_000, 0, UIN, (byte) 0, p);
            acc += packet[packet.length - 1];
        }
        final long t1 = System.nanoTime();
        sink = acc;
        return t1 - t0;
    }

    /**
     * Null when the library's and the peer's requests for this size agree: same
     * length, same outer head, and the same plain body once each is decrypted by
     * the peer's cipher; else what differs.
     */
    public static String checkRequests(int size) {
        final byte[] p = payload(size);
        for (int seq = 0; seq < 3; seq++) {
            final byte[] lib = codec.encodeRequest(seq, IMEI, command(size), 537_000_000, 0, UIN, (byte) 0, p);
            final byte[] own = peer.encodeRequest(seq, IMEI, command(size), 537_000_000, 0, UIN, (byte) 0, p);
            if (lib.length != own.length) return "request of " + size + " B: lengths " + lib.length + " / " + own.length;
            final int head = lib.length - (size == 0 ? 0 : PeerTea.cipherSize(peer.requestPlainBody(own, UIN).length));
            if (size != 0 && !Arrays.equals(lib, 0, head, own, 0, head)) return "request of " + size + " B: outer heads differ";
            final byte[] libPlain = peer.requestPlainBody(lib, UIN);
            final byte[] ownPlain = peer.requestPlainBody(own, UIN);
            if (libPlain == null) return "request of " + size + " B: the peer cannot decrypt the library's packet";
            if (!Arrays.equals(libPlain, ownPlain)) return "request of " + size + " B: plain bodies differ";
            if (size == 0 && !Arrays.equals(lib, own)) return "heartbeat: packets differ";
        }
        return null;
    }

    // ---- response road ----

    /** Payload lengths of the mixed streams (size 0): from 40 to 600 bytes. */
    static final int MIXED_MIN = 40;
    static final int MIXED_MAX = 600;

    /**
     * n response packets with payloads of `size` bytes (0: of mixed lengths, MIXED_MIN to
     * MIXED_MAX bytes, drawn from a fixed seed), built by the peer as the gateway would.
     */
    public static byte[] responseStream(int n, int size) {
        final Random random = new Random(n * 31L + size);
        final Random lengths = new Random(n * 17L + 5);
        final byte[] equal = payload(size);
        final byte[][] packets = new byte[n][];
        int total = 0;
        for (int i = 0; i < n; i++) {
            final byte[] p = size != 0 ? equal : payload(MIXED_MIN + lengths.nextInt(MIXED_MAX - MIXED_MIN + 1));
            p[0] = (byte) i;
            packets[i] = peer.buildResponse(UIN, 1000 + i, i % 17 == 0 ? 6 : 0, PUSH_COMMAND, p, random);
            total += packets[i].length;
        }
        final byte[] stream = new byte[total];
        int at = 0;
        for (byte[] packet : packets) {
            System.arraycopy(packet, 0, stream, at, packet.length);
            at += packet.length;
        }
        return stream;
    }

    /** The stream as one chunk, or cut at pseudo-random places into pieces of 1 to maxPiece bytes. */
    public static byte[][] chunks(byte[] stream, int maxPiece) {
        if (maxPiece <= 0) return new byte[][] {stream};
        final Random random = new Random(stream.length);
        final java.util.List<byte[]> pieces = new java.util.ArrayList<>();
        for (int at = 0; at < stream.length; ) {
            final int n = Math.min(stream.length - at, 1 + random.nextInt(maxPiece));
            pieces.add(Arrays.copyOfRange(stream, at, at + n));
            at += n;
        }
        return pieces.toArray(new byte[0][]);
    }

    public static long receiveLoop(byte[][] chunks, int reps, int packets) {
        final long before = libCounter.responses;
        final long t0 = System.nanoTime();
        for (int r = 0; r < reps; r++) {
            for (byte[] chunk : chunks) codec.onReceData(chunk);
        }
        final long t1 = System.nanoTime();
        if (libCounter.responses - before != (long) reps * packets || libCounter.invalid != 0) {
            throw new IllegalStateException("library delivered " + (libCounter.responses - before) + " of "
                    + (long) reps * packets + " packets");
        }
        return t1 - t0;
    }

    public static long peerReceiveLoop(byte[][] chunks, int reps, int packets) {
        final long before = peerCounter.responses;
        final long t0 = System.nanoTime();
        for (int r = 0; r < reps; r++) {
            for (byte[] chunk : chunks) peer.onReceData(chunk);
        }
        final long t1 = System.nanoTime();
        if (peerCounter.responses - before != (long) reps * packets || peerCounter.invalid != 0) {
            throw new IllegalStateException("peer delivered " + (peerCounter.responses - before) + " of "
                    + (long) reps * packets + " packets");
        }
        return t1 - t0;
    }

    /** Null when the library and the peer deliver the same messages for these chunks; else what differs. */
    public static String checkResponses(byte[][] chunks, int packets) {
        final DigestListener lib = new DigestListener();
        final DigestListener own = new DigestListener();
        libListener.target = lib;
        peerListener.target = own;
        try {
            for (byte[] chunk : chunks) {
                codec.onReceData(chunk);
                peer.onReceData(chunk);
            }
        } finally {
            libListener.target = libCounter;
            peerListener.target = peerCounter;
        }
        if (lib.responses != packets || own.responses != packets) {
            return "delivered " + lib.responses + " (library) and " + own.responses + " (peer) of " + packets;
        }
        return lib.digest == own.digest ? null : "the library and the peer delivered different messages";
    }
}
