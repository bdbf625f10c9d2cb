package com.morvane.velmira.test;

import com.morvane.velmira.base.remote.FromServiceMsg;
import com.morvane.velmira.base.util.CodecWarpper;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.ThreadLocalRandom;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicIntegerArray;

/**
 * Calls of the native methods that overlap on several Java threads, for a bounded time and a
 * least number of calls, and what they delivered. Every method returns the faults it saw, one per line ("" when none).
 *
 * <p>Requests and responses carry fields that all follow from their seq (see {@link #imei} and
 * the others), so whoever parses one can tell whether it carries its own fields. Responses are
 * built by the test, packet i with seq i + 1; a delivered message must be one of them, whole,
 * and delivered no more often than it was fed.
 */
public final class Overlaps implements CodecWarpper.Listener {
    public final CodecWarpper codec = new CodecWarpper(this);
    private final List<String> faults = Collections.synchronizedList(new ArrayList<>());
    private final ConcurrentLinkedQueue<byte[]> feedFromCallback = new ConcurrentLinkedQueue<>();
    private final AtomicInteger nextSeq = new AtomicInteger(1);
    // Per packet: how often it was fed and how often delivered, since expect().
    private volatile AtomicIntegerArray fed = new AtomicIntegerArray(0);
    private volatile AtomicIntegerArray delivered = new AtomicIntegerArray(0);
    private volatile boolean ordered;
    private final AtomicInteger lastSeq = new AtomicInteger();

    public Overlaps() {
        codec.init(null);
    }

    public static String uin(int seq) { return "1000" + (seq % 3); }
    public static String imei(int seq) { return "imei-" + seq; }
    public static String command(int seq) { return "svc.call" + (seq % 5) + "." + seq; }
    public static byte[] payload(int seq) { return ("payload-" + seq).getBytes(StandardCharsets.US_ASCII); }

    @Override
    public void onResponse(FromServiceMsg msg) {
        count(msg);
        byte[] next = feedFromCallback.poll();
        if (next != null) codec.onReceData(next);
    }

    @Override
    public void onInvalidData(int declaredTotal) {
        faults.add("onInvalidData(" + declaredTotal + ")");
    }

    /**
     * Bound by the test program: takes and gives back a native lock. Every thread of runFor
     * calls it as it ends, and runFor once they have all joined, so that what the threads did
     * in native code is ordered before what the test reads afterwards also for a race
     * detector, which cannot see the JVM's own join.
     */
    private static native void handOver();

    /**
     * How often each task of runFor runs at the least, however long that takes: on a slow
     * machine (an emulator, a sanitizer, a loaded CI host) the tasks still overlap this often,
     * where a time window alone would leave them a handful of calls.
     */
    public static final int MIN_RUNS = 128;

    /**
     * Runs every task on its own thread, over and over, until millis have passed and it has
     * run MIN_RUNS times. Each thread counts only its own runs: a call that keeps delivering
     * what the others feed must not make them feed on until it is done.
     */
    private void runFor(long millis, Runnable... tasks) throws InterruptedException {
        final long end = System.nanoTime() + millis * 1_000_000L;
        List<Thread> threads = new ArrayList<>();
        for (Runnable task : tasks) {
            Thread t = new Thread(() -> {
                try {
                    for (int runs = 0; runs < MIN_RUNS || System.nanoTime() < end; runs++) task.run();
                } catch (Throwable e) {
                    faults.add(Thread.currentThread().getName() + ": " + e);
                } finally {
                    handOver();
                }
            });
            threads.add(t);
            t.start();
        }
        for (Thread t : threads) t.join();
        handOver();
    }

    /** The faults seen since the last report, one per line. */
    public String report() {
        StringBuilder s = new StringBuilder();
        synchronized (faults) {
            for (String f : faults) s.append(f).append('\n');
            faults.clear();
        }
        return s.toString();
    }

    /** Two threads each add and remove an account of their own; the list ends empty. */
    public String shortHeadOnTwoThreads(long millis) throws InterruptedException {
        runFor(millis, () -> { codec.setUseSimpleHead("31", true); codec.setUseSimpleHead("31", false); },
                       () -> { codec.setUseSimpleHead("32", true); codec.setUseSimpleHead("32", false); });
        return report();
    }

    /** Two threads fill the short-head list (one also empties it again) while another closes the connection. */
    public String shortHeadAgainstClose(long millis) throws InterruptedException {
        runFor(millis, () -> codec.setUseSimpleHead("33", true),
                       () -> { codec.setUseSimpleHead("34", true); codec.setUseSimpleHead("34", false); },
                       codec::onConnClose);
        return report();
    }

    /** Two threads set different ksid values. */
    public String ksidOnTwoThreads(long millis, byte[] a, byte[] b) throws InterruptedException {
        runFor(millis, () -> CodecWarpper.setKsid(a), () -> CodecWarpper.setKsid(b));
        return report();
    }

    /**
     * Encodes on `encoders` threads while, when asked, other threads switch the short head of
     * the account 10001 and the ksid between `ksidA` and `ksidB`. Returns every request built.
     */
    public byte[][] encodeOnThreads(int encoders, long millis, boolean switchShortHead, byte[] ksidA, byte[] ksidB)
            throws InterruptedException {
        List<byte[]> requests = Collections.synchronizedList(new ArrayList<>());
        List<Runnable> tasks = new ArrayList<>();
        addEncoders(tasks, requests, encoders, switchShortHead, ksidA, ksidB);
        runFor(millis, tasks.toArray(new Runnable[0]));
        return requests.toArray(new byte[0][]);
    }

    private void addEncoders(List<Runnable> tasks, List<byte[]> requests, int encoders, boolean switchShortHead,
                             byte[] ksidA, byte[] ksidB) {
        for (int i = 0; i < encoders; i++) {
            tasks.add(() -> {
                int seq = nextSeq.getAndIncrement();
                byte[] r = codec.encodeRequest(seq, imei(seq), command(seq), seq * 3, -seq, uin(seq), (byte) (seq & 0x7F),
                        payload(seq));
                if (r == null) faults.add("no packet for seq " + seq);
                else requests.add(r);
            });
        }
        if (switchShortHead) {
            tasks.add(() -> { codec.setUseSimpleHead("10001", true); codec.setUseSimpleHead("10001", false); });
        }
        if (ksidB != null) {
            tasks.add(() -> { CodecWarpper.setKsid(ksidA); CodecWarpper.setKsid(ksidB); });
        }
    }

    /**
     * Feeds the packets again and again, a few whole packets per call, on `feeders` threads,
     * while another thread (when asked) closes the connection and another encodes.
     */
    public String receiveOnThreads(byte[][] packets, int feeders, long millis, boolean close, boolean encode)
            throws InterruptedException {
        List<Runnable> tasks = new ArrayList<>();
        addFeeders(tasks, packets, feeders, close, encode);
        runFor(millis, tasks.toArray(new Runnable[0]));
        codec.onConnClose();
        return report() + checkDelivered(!close);
    }

    private void addFeeders(List<Runnable> tasks, byte[][] packets, int feeders, boolean close, boolean encode) {
        expect(packets.length, false);
        for (int i = 0; i < feeders; i++) {
            tasks.add(() -> {
                ThreadLocalRandom random = ThreadLocalRandom.current();
                int from = random.nextInt(packets.length);
                int count = 1 + random.nextInt(Math.min(8, packets.length - from));
                for (int p = from; p < from + count; p++) fed.incrementAndGet(p);
                codec.onReceData(concat(packets, from, from + count));
            });
        }
        if (close) tasks.add(codec::onConnClose);
        if (encode) {
            tasks.add(() -> {
                int seq = nextSeq.getAndIncrement();
                if (codec.encodeRequest(seq, imei(seq), command(seq), 1, 2, uin(seq), (byte) 0, null) == null) {
                    faults.add("no packet for seq " + seq);
                }
            });
        }
    }

    /**
     * Every overlap at once: two encoders, the short head and the ksid switching, two feeders,
     * closes, and init binding the callbacks again. Returns the requests; the faults seen, the
     * receive side's included, come from the next report().
     */
    public byte[][] everything(byte[][] packets, long millis, byte[] ksidA, byte[] ksidB) throws InterruptedException {
        List<byte[]> requests = Collections.synchronizedList(new ArrayList<>());
        List<Runnable> tasks = new ArrayList<>();
        addEncoders(tasks, requests, 2, true, ksidA, ksidB);
        addFeeders(tasks, packets, 2, true, false);
        tasks.add(() -> {
            codec.init(null);
            Thread.yield();
        });
        runFor(millis, tasks.toArray(new Runnable[0]));
        codec.onConnClose();
        String delivery = checkDelivered(false);
        if (!delivery.isEmpty()) faults.add(delivery);
        return requests.toArray(new byte[0][]);
    }

    /**
     * The stream of the packets in pieces of pieceSize bytes: the first fed from here, every
     * later one from inside onResponse, one per delivered message, as long as there are any.
     */
    public String feedFromCallbacks(byte[][] packets, int pieceSize) {
        expect(packets.length, true);
        for (int p = 0; p < packets.length; p++) fed.set(p, 1);
        byte[] stream = concat(packets, 0, packets.length);
        for (int at = pieceSize; at < stream.length; at += pieceSize) {
            feedFromCallback.add(Arrays.copyOfRange(stream, at, Math.min(stream.length, at + pieceSize)));
        }
        codec.onReceData(Arrays.copyOfRange(stream, 0, Math.min(stream.length, pieceSize)));
        // Pieces left when the last packet came: fed here, as the network would.
        for (byte[] rest; (rest = feedFromCallback.poll()) != null; ) codec.onReceData(rest);
        return report() + checkDelivered(true);
    }

    /** Counts from here the feeds and deliveries of `packets` packets; `inOrder`: seq must rise. */
    private void expect(int packets, boolean inOrder) {
        fed = new AtomicIntegerArray(packets);
        delivered = new AtomicIntegerArray(packets);
        lastSeq.set(0);
        ordered = inOrder;
    }

    /**
     * A delivered message must be one of the packets, whole (and, when ordered, come after the
     * one before). Checked as it comes and only counted: a run delivers far more messages than
     * the heap could keep.
     */
    private void count(FromServiceMsg m) {
        int seq = m.getRequestSsoSeq();
        int last = lastSeq.getAndSet(seq);
        if (ordered && seq <= last) faults.add("out of order: seq " + seq + " after " + last);
        AtomicIntegerArray count = delivered;
        if (seq < 1 || seq > count.length() || m.getResultCode() != 1000 || !uin(seq).equals(m.getUin())
                || !command(seq).equals(m.getServiceCmd()) || !Arrays.equals(payload(seq), m.getSornBuffer())) {
            faults.add("garbled: " + m);
            return;
        }
        count.incrementAndGet(seq - 1);
    }

    /** Every packet delivered no more often than fed since expect(); when exact, exactly as often. */
    private String checkDelivered(boolean exact) {
        StringBuilder s = new StringBuilder();
        for (int p = 0; p < fed.length(); p++) {
            int n = delivered.get(p);
            if (n > fed.get(p) || (exact && n != fed.get(p))) {
                s.append("packet ").append(p).append(" fed ").append(fed.get(p)).append(" times, delivered ")
                 .append(n).append('\n');
            }
        }
        return s.toString();
    }

    private static byte[] concat(byte[][] packets, int from, int to) {
        int n = 0;
        for (int i = from; i < to; i++) n += packets[i].length;
        byte[] out = new byte[n];
        int at = 0;
        for (int i = from; i < to; i++) {
            System.arraycopy(packets[i], 0, out, at, packets[i].length);
            at += packets[i].length;
        }
        return out;
    }
}
