package com.morvane.velmira.bench;

import java.util.Random;

/**
 * The body cipher as an app developer would write it in Java: 16-cycle TEA on
 * big-endian words, in the padded chained mode (header byte with the pad length,
 * filler, two salt bytes, payload, seven zero bytes; C(i) = E(P(i) ^ C(i-1)) ^ X(i-1)).
 */
final class PeerTea {
    private static final int DELTA = 0x9E3779B9;
    private static final int CYCLES = 16;

    private PeerTea() {}

    static int cipherSize(int n) {
        return n + 10 + ((6 - n) & 7);
    }

    private static int getInt(byte[] b, int at) {
        return (b[at] << 24) | ((b[at + 1] & 0xFF) << 16) | ((b[at + 2] & 0xFF) << 8) | (b[at + 3] & 0xFF);
    }

    private static void putInt(byte[] b, int at, int v) {
        b[at] = (byte) (v >>> 24);
        b[at + 1] = (byte) (v >>> 16);
        b[at + 2] = (byte) (v >>> 8);
        b[at + 3] = (byte) v;
    }

    /** Encrypts in[off, off + len) and returns the cipher text. */
    static byte[] encrypt(byte[] in, int off, int len, byte[] key, Random random) {
        final int pad = (6 - len) & 7;
        final int total = len + 10 + pad;
        // The plain frame, then one chained pass over it.
        byte[] frame = new byte[total];
        frame[0] = (byte) ((random.nextInt() & 0xF8) | pad);
        for (int i = 1; i < 3 + pad; i++) frame[i] = (byte) random.nextInt();
        System.arraycopy(in, off, frame, 3 + pad, len);

        final byte[] out = new byte[total];
        encryptFrame(frame, total, key, out, 0);
        return out;
    }

    /** Random header, filler and salt in front of a plain frame: frame[0, 3 + pad). */
    static void fillHead(byte[] frame, int pad, Random random) {
        final int r = random.nextInt();
        frame[0] = (byte) ((r & 0xF8) | pad);
        frame[1] = (byte) (r >>> 8);
        frame[2] = (byte) (r >>> 16);
        for (int i = 3; i < 3 + pad; i++) frame[i] = (byte) random.nextInt();
    }

    /**
     * One chained pass over a complete plain frame (head, payload, zero tail),
     * frame[0, total), written to out[outOff, outOff + total). No allocation.
     */
    static void encryptFrame(byte[] frame, int total, byte[] key, byte[] out, int outOff) {
        final int k0 = getInt(key, 0), k1 = getInt(key, 4), k2 = getInt(key, 8), k3 = getInt(key, 12);
        int prevCy = 0, prevCz = 0, prevXy = 0, prevXz = 0;
        for (int i = 0; i < total; i += 8) {
            final int xy = getInt(frame, i) ^ prevCy;
            final int xz = getInt(frame, i + 4) ^ prevCz;
            int y = xy, z = xz, sum = 0;
            for (int c = 0; c < CYCLES; c++) {
                sum += DELTA;
                y += ((z << 4) + k0) ^ (z + sum) ^ ((z >>> 5) + k1);
                z += ((y << 4) + k2) ^ (y + sum) ^ ((y >>> 5) + k3);
            }
            prevCy = y ^ prevXy;
            prevCz = z ^ prevXz;
            prevXy = xy;
            prevXz = xz;
            putInt(out, outOff + i, prevCy);
            putInt(out, outOff + i + 4, prevCz);
        }
    }

    /**
     * Decrypts in[off, off + len) into frame[0, len) (frame at least len long, reused
     * from call to call) and returns the offset of the payload in it; the payload is
     * len - offset - 7 bytes. -1 when it does not decrypt.
     */
    static int decryptFrame(byte[] in, int off, int len, byte[] key, byte[] frame) {
        if (len < 16 || len % 8 != 0) return -1;
        final int k0 = getInt(key, 0), k1 = getInt(key, 4), k2 = getInt(key, 8), k3 = getInt(key, 12);
        int prevCy = 0, prevCz = 0, prevXy = 0, prevXz = 0;
        for (int i = 0; i < len; i += 8) {
            final int cy = getInt(in, off + i);
            final int cz = getInt(in, off + i + 4);
            int y = cy ^ prevXy, z = cz ^ prevXz, sum = DELTA * CYCLES;
            for (int c = 0; c < CYCLES; c++) {
                z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >>> 5) + k3);
                y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >>> 5) + k1);
                sum -= DELTA;
            }
            prevXy = y;
            prevXz = z;
            putInt(frame, i, y ^ prevCy);
            putInt(frame, i + 4, z ^ prevCz);
            prevCy = cy;
            prevCz = cz;
        }
        final int pad = frame[0] & 7;
        if (len - pad - 10 < 0) return -1;
        for (int i = len - 7; i < len; i++) {
            if (frame[i] != 0) return -1;
        }
        return 3 + pad;
    }

    /** Decrypts in[off, off + len) and returns the payload, or null when it does not decrypt. */
    static byte[] decrypt(byte[] in, int off, int len, byte[] key) {
        if (len < 16 || len % 8 != 0) return null;
        final byte[] frame = new byte[len];
        final int at = decryptFrame(in, off, len, key, frame);
        if (at < 0) return null;
        final byte[] payload = new byte[len - at - 7];
        System.arraycopy(frame, at, payload, 0, payload.length);
        return payload;
    }
}
