package com.morvane.velmira.bench;

import com.morvane.velmira.base.remote.FromServiceMsg;
import com.morvane.velmira.base.util.CodecWarpper;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ThreadLocalRandom;

/**
 * Both roads of the codec written in plain Java, the way an app developer would
 * write them instead of loading the native library: the same packets, the same
 * key choice, the same FromServiceMsg per response, delivered to the same kind
 * of listener.
 */
final class PeerCodec {
    private static final byte[] EMPTY = new byte[0];
    private static final byte[] RESERVED = new byte[12];

    private static final class Account {
        final byte[] a2, d2, key, reqToken;

        Account(byte[] a2, byte[] d2, byte[] key, byte[] reqToken) {
            this.a2 = a2;
            this.d2 = d2;
            this.key = key;
            this.reqToken = reqToken;
        }
    }

    private final Map<String, Account> accounts = new HashMap<>();  // guarded by itself
    private final List<String> simpleUins = new ArrayList<>();
    private final byte[] fallbackKey;
    private final CodecWarpper.Listener listener;
    private byte[] ksid = EMPTY;
    private int maxPackageSize = 0x100000;
    private ByteBuffer recv = ByteBuffer.allocate(64 * 1024);

    PeerCodec(byte[] fallbackKey, CodecWarpper.Listener listener) {
        this.fallbackKey = fallbackKey.clone();
        this.listener = listener;
    }

    void setAccountKey(String uin, byte[] a2, byte[] d2, byte[] key, byte[] reqToken) {
        synchronized (accounts) {
            accounts.put(uin, new Account(a2.clone(), d2.clone(), key.clone(), reqToken.clone()));
        }
    }

    void setKsid(byte[] bytes) {
        ksid = bytes == null ? EMPTY : bytes.clone();
    }

    private Account account(String uin) {
        synchronized (accounts) {
            return accounts.get(uin);
        }
    }

    private static void putLv(ByteBuffer b, byte[] v) {
        b.putInt(v.length + 4).put(v);
    }

    private static void skipLv(ByteBuffer b) {
        final int len = b.getInt() - 4;
        if (len > 0) b.position(b.position() + len);
    }

    // ---- request road ----

    /** Bytes of s in modified UTF-8, as the JNI hands strings to native code. */
    private static int mutf8Length(String s) {
        int n = 0;
        for (int i = 0, len = s.length(); i < len; i++) {
            final char c = s.charAt(i);
            n += c != 0 && c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
        return n;
    }

    /** Writes s in modified UTF-8 at b[at] and returns the end. */
    private static int putMutf8(byte[] b, int at, String s) {
        for (int i = 0, len = s.length(); i < len; i++) {
            final char c = s.charAt(i);
            if (c != 0 && c < 0x80) {
                b[at++] = (byte) c;
            } else if (c < 0x800) {
                b[at++] = (byte) (0xC0 | (c >> 6));
                b[at++] = (byte) (0x80 | (c & 0x3F));
            } else {
                b[at++] = (byte) (0xE0 | (c >> 12));
                b[at++] = (byte) (0x80 | ((c >> 6) & 0x3F));
                b[at++] = (byte) (0x80 | (c & 0x3F));
            }
        }
        return at;
    }

    private static int putInt(byte[] b, int at, int v) {
        b[at] = (byte) (v >>> 24);
        b[at + 1] = (byte) (v >>> 16);
        b[at + 2] = (byte) (v >>> 8);
        b[at + 3] = (byte) v;
        return at + 4;
    }

    private static int putLv(byte[] b, int at, byte[] v) {
        at = putInt(b, at, v.length + 4);
        System.arraycopy(v, 0, b, at, v.length);
        return at + v.length;
    }

    private static int putLv(byte[] b, int at, String s, int mutf8Len) {
        return putMutf8(b, putInt(b, at, mutf8Len + 4), s);
    }

    /** s equals lower once its A to Z are lower-cased (what the gateway compares). */
    private static boolean equalsLowered(String s, String lower) {
        if (s.length() != lower.length()) return false;
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c >= 'A' && c <= 'Z') c = (char) (c + ('a' - 'A'));
            if (c != lower.charAt(i)) return false;
        }
        return true;
    }

    // The plain frame of the cipher (head, body, zero tail), reused from request to
    // request: encodeRequest runs one call at a time, as the library's does.
    private byte[] scratch = new byte[256];

    byte[] encodeRequest(int seq, String imei, String serviceCmd, int appParam1, int appParam2, String uin,
                         byte callerFlag, byte[] payload) {
        if (imei == null || serviceCmd == null || uin == null) return null;
        final Account acc = account(uin);
        final boolean simple = simpleUins.contains(uin);
        final byte[] a2 = acc == null || simple ? EMPTY : acc.a2;
        final byte[] d2 = acc == null ? EMPTY : acc.d2;
        final byte[] token = acc == null ? EMPTY : acc.reqToken;
        final byte[] ks = simple ? EMPTY : ksid;
        final int cmdLen = mutf8Length(serviceCmd);
        final int uinLen = mutf8Length(uin);
        final int imeiLen = simple ? 0 : mutf8Length(imei);

        final int headLen = 48 + a2.length + cmdLen + token.length + imeiLen + ks.length;
        final boolean noPayload = payload == null || payload.length == 0;
        final int plainLen = headLen + (noPayload ? 4 : payload.length);

        final byte type;
        final byte[] key;
        if (equalsLowered(serviceCmd, "heartbeat.ping") || equalsLowered(serviceCmd, "heartbeat.alive")) {
            type = 0;
            key = null;
        } else {
            final boolean fallback = acc == null || acc.key.length < 16 || equalsLowered(serviceCmd, "login.auth")
                    || equalsLowered(serviceCmd, "grayuinpro.check");
            type = (byte) (fallback ? 2 : 1);
            key = fallback ? fallbackKey : acc.key;
        }
        final int pad = (6 - plainLen) & 7;
        final int bodyLen = key == null ? plainLen : plainLen + 10 + pad;
        final int total = 4 + 14 + d2.length + uinLen + bodyLen;

        // The one allocation: the packet itself. A clear body is written straight into
        // it; a body to encrypt goes through the reused plain frame.
        final byte[] out = new byte[total];
        int at = putInt(out, 0, total);
        at = putInt(out, at, 3);
        out[at++] = type;
        at = putLv(out, at, d2);
        out[at++] = callerFlag;
        at = putLv(out, at, uin, uinLen);

        final byte[] plain;
        int p;
        if (key == null) {
            plain = out;
            p = at;
        } else {
            if (scratch.length < bodyLen) scratch = new byte[Math.max(bodyLen, 2 * scratch.length)];
            plain = scratch;
            PeerTea.fillHead(plain, pad, ThreadLocalRandom.current());
            p = 3 + pad;
        }
        p = putInt(plain, p, headLen);
        p = putInt(plain, p, seq);
        p = putInt(plain, p, appParam1);
        p = putInt(plain, p, appParam2);
        System.arraycopy(RESERVED, 0, plain, p, 12);
        p += 12;
        p = putLv(plain, p, a2);
        p = putLv(plain, p, serviceCmd, cmdLen);
        p = putLv(plain, p, token);
        p = simple ? putInt(plain, p, 4) : putLv(plain, p, imei, imeiLen);
        p = putLv(plain, p, ks);
        if (noPayload) {
            p = putInt(plain, p, 4);
        } else {
            System.arraycopy(payload, 0, plain, p, payload.length);
            p += payload.length;
        }
        if (key != null) {
            java.util.Arrays.fill(plain, p, p + 7, (byte) 0);
            PeerTea.encryptFrame(plain, bodyLen, key, out, at);
        }
        return out;
    }

    /** The plain body of a request packet (decrypted when needed), or null when it does not decode. */
    byte[] requestPlainBody(byte[] packet, String uin) {
        final ByteBuffer b = ByteBuffer.wrap(packet);
        if (b.getInt() != packet.length || b.getInt() != 3) return null;
        final int type = b.get();
        skipLv(b);  // d2
        b.get();    // callerFlag
        skipLv(b);  // uin
        final int at = b.position();
        if (type == 0) return java.util.Arrays.copyOfRange(packet, at, packet.length);
        final byte[] key = type == 1 ? account(uin).key : fallbackKey;
        return PeerTea.decrypt(packet, at, packet.length - at, key);
    }

    // ---- response road ----

    /** A response packet as the gateway sends it, the body under the account key. */
    byte[] buildResponse(String uin, int seq, int retCode, String serviceCmd, byte[] payload, Random random) {
        final byte[] uinBytes = uin.getBytes(StandardCharsets.UTF_8);
        final byte[] cmd = serviceCmd.getBytes(StandardCharsets.UTF_8);
        final int headLen = 24 + cmd.length;
        final ByteBuffer plain = ByteBuffer.allocate(headLen + payload.length);
        plain.putInt(headLen).putInt(seq).putInt(retCode);
        putLv(plain, EMPTY);
        putLv(plain, cmd);
        putLv(plain, EMPTY);
        plain.put(payload);
        final byte[] body = PeerTea.encrypt(plain.array(), 0, plain.capacity(), account(uin).key, random);
        final int total = 4 + 10 + uinBytes.length + body.length;
        final ByteBuffer out = ByteBuffer.allocate(total);
        out.putInt(total).putInt(3).put((byte) 1).put((byte) 0);
        putLv(out, uinBytes);
        out.put(body);
        return out.array();
    }

    void onReceData(byte[] data) {
        if (data != null) {
            if (recv.remaining() < data.length) {
                final int needed = recv.position() + data.length;
                final ByteBuffer grown = ByteBuffer.allocate(Math.max(needed, recv.capacity() * 2));
                recv.flip();
                grown.put(recv);
                recv = grown;
            }
            recv.put(data);
        }
        recv.flip();
        while (recv.remaining() >= 4) {
            final int total = recv.getInt(recv.position());
            if (total > maxPackageSize || total == 0) {
                listener.onInvalidData(total);
                break;
            }
            if (total > recv.remaining()) break;
            final FromServiceMsg msg = parseResponse(recv.array(), recv.position(), total);
            recv.position(recv.position() + (total < 0 ? recv.remaining() : total));
            listener.onResponse(msg);
        }
        recv.compact();
    }

    void onConnClose() {
        recv.clear();
        simpleUins.clear();
    }

    private static int mapResult(int retCode) {
        switch (retCode) {
            case 0: return 1000;
            case 6: return 1002;
            case 9: return 2001;
            case 12: return 2002;
            case 13: return 2003;
            default: return retCode;
        }
    }

    private static final int UNDECODABLE = 1099;

    // Plain frames of received bodies, reused from packet to packet.
    private byte[] recvFrame = new byte[4096];

    /** One complete packet at packet[off, off + len); a packet that does not decode keeps what was read. */
    private FromServiceMsg parseResponse(byte[] packet, int off, int len) {
        String uin = "";
        String cmd = "";
        int seq = 0;
        int code = UNDECODABLE;
        byte[] payload = EMPTY;
        final ByteBuffer b = ByteBuffer.wrap(packet, off, len);
        parse:
        try {
            b.getInt();  // total
            b.getInt();  // lead word
            final int type = b.get();
            b.get();     // callerFlag
            final int uinLen = b.getInt() - 4;
            if (uinLen > 0) {
                uin = new String(packet, b.position(), uinLen, StandardCharsets.UTF_8);
                b.position(b.position() + uinLen);
            }
            final byte[] plain;
            int at;
            int end = 0;
            if (type == 0 || type == 3) {
                plain = packet;
                at = b.position();
            } else {
                final byte[] key;
                if (type == 1) {
                    final Account acc = account(uin);
                    if (acc == null || acc.key.length < 16) break parse;
                    key = acc.key;
                } else if (type == 2) {
                    key = fallbackKey;
                } else {
                    break parse;
                }
                final int bodyLen = off + len - b.position();
                if (recvFrame.length < bodyLen) recvFrame = new byte[Math.max(bodyLen, 2 * recvFrame.length)];
                at = PeerTea.decryptFrame(packet, b.position(), bodyLen, key, recvFrame);
                if (at < 0) break parse;
                plain = recvFrame;
                end = bodyLen - 7;
            }
            if (plain == packet) end = off + len;
            final ByteBuffer h = ByteBuffer.wrap(plain, at, end - at);
            final int headLen = h.getInt();
            if (headLen - 4 > h.remaining()) break parse;
            seq = h.getInt();
            final int retCode = h.getInt();
            final int textLen = h.getInt() - 4;
            if (textLen > 0) h.position(h.position() + textLen);
            final int cmdLen = h.getInt() - 4;
            if (cmdLen > 0) {
                cmd = new String(plain, h.position(), cmdLen, StandardCharsets.UTF_8);
                h.position(h.position() + cmdLen);
            }
            final int tokenLen = h.getInt() - 4;
            if (tokenLen > 0) h.position(h.position() + tokenLen);
            payload = java.util.Arrays.copyOfRange(plain, h.position(), end);
            code = mapResult(retCode);
        } catch (RuntimeException malformed) {
            // cut short or a length past the end: deliver what was read
        }
        final FromServiceMsg msg = new FromServiceMsg(-1, seq, uin, cmd);
        msg.resultCode = code;
        if (code != 1000) msg.setBusinessFail(code);
        if (payload.length != 0) msg.putSornBuffer(payload);
        return msg;
    }
}
