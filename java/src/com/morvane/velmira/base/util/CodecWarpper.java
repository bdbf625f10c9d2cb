package com.morvane.velmira.base.util;

import com.morvane.velmira.base.remote.FromServiceMsg;

/**
 * Java face of libcodecwrapper: builds SSO request packets and turns the bytes read
 * from the gateway connection into {@link FromServiceMsg} objects.
 *
 * <p>The native library keeps one process-wide codec. Create one instance, call
 * {@link #init(Object)} once before the first {@link #onReceData(byte[])}. Every method
 * may be called from any thread at any time, from inside a callback too; docs/api.md
 * ("Threads") says what overlapping calls deliver.
 *
 * <p>The class name, spelling included, and the names and signatures of its native
 * methods and callbacks are what the library binds to through JNI: keep them as they are.
 */
public class CodecWarpper {
    static {
        System.loadLibrary("codecwrapper");
    }

    /**
     * Receives what the library delivers, inside an onReceData call on its thread (the one
     * that found no delivery under way); calls never overlap.
     */
    public interface Listener {
        void onResponse(FromServiceMsg msg);

        /**
         * A packet declared a total above the maximum, or a total of 0; close the connection,
         * then call onConnClose. It comes again with every onReceData until then.
         */
        void onInvalidData(int declaredTotal);
    }

    private final Listener listener;

    public CodecWarpper(Listener listener) {
        this.listener = listener;
    }

    /** Makes this object the receiver of all callbacks. The argument is not used. */
    public native void init(Object initArg);

    /** Stores the keys and tokens of one account, replacing any earlier record. */
    public native void setAccountKey(String uin, byte[] extra0, byte[] a2, byte[] extra2, byte[] extra3,
                                     byte[] d2, byte[] extra5, byte[] key, byte[] reqToken, String extra8);

    public native void removeAccountKey(String uin);

    /**
     * Returns one complete packet to write to the connection as it is. Returns null when
     * imei, serviceCmd or uin is null, when the packet would not fit its 4-byte length word,
     * and when memory runs out (then with an OutOfMemoryError pending). A null or empty
     * payload sends the empty payload field.
     */
    public native byte[] encodeRequest(int seq, String imei, String serviceCmd, int appParam1, int appParam2,
                                       String uin, byte callerFlag, byte[] payload);

    public static native void setKsid(byte[] ksid);

    /** Feeds bytes read from the connection; complete packets are delivered before it returns. */
    public native void onReceData(byte[] data);

    /** Drops buffered bytes and the short-head accounts; call it whenever the connection closes. */
    public native void onConnClose();

    public native void setUseSimpleHead(String uin, boolean simple);

    public native void setMaxPackageSize(int size);

    public native int getMaxPackageSize();

    /** Called by the library with one FromServiceMsg per received packet. */
    public void onResponse(Object msg) {
        listener.onResponse((FromServiceMsg) msg);
    }

    /** Called by the library when a packet declares a total above the maximum, or a total of 0. */
    public void onInvalidData(int declaredTotal) {
        listener.onInvalidData(declaredTotal);
    }
}
