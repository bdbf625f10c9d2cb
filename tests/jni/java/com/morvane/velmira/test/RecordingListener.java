package com.morvane.velmira.test;

import com.morvane.velmira.base.remote.FromServiceMsg;
import com.morvane.velmira.base.util.CodecWarpper;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;

/** Records every callback, in order, and can act inside a callback the way a host app might. */
public final class RecordingListener implements CodecWarpper.Listener {
    public final CodecWarpper codec = new CodecWarpper(this);
    public final List<FromServiceMsg> messages = new ArrayList<>();
    private final StringBuilder events = new StringBuilder();

    /**
     * What onResponse does after recording: "", "close", "encode", "throw", "setKey UIN HEX" (stores a
     * record whose key is the 16 bytes of HEX), "removeKey UIN" or "max SIZE".
     */
    public String onResponseAction = "";
    /** What onInvalidData does after recording: "" or "throw". */
    public String onInvalidAction = "";
    /** The packet built by the "encode" action. */
    public byte[] encodedInCallback;

    @Override
    public void onResponse(FromServiceMsg msg) {
        messages.add(msg);
        events.append("response ").append(msg).append('\n');
        switch (onResponseAction) {
            case "close":
                codec.onConnClose();
                break;
            case "encode":
                encodedInCallback = codec.encodeRequest(msg.getRequestSsoSeq() + 1, "imei", "heartbeat.ping", 1, 2,
                        msg.getUin(), (byte) 0, null);
                break;
            case "throw":
                throw new IllegalStateException("listener failed on seq " + msg.getRequestSsoSeq());
            default:
                changeSettings(onResponseAction.split(" "));
                break;
        }
    }

    private void changeSettings(String[] action) {
        switch (action[0]) {
            case "setKey":
                codec.setAccountKey(action[1], null, null, null, null, null, null, bytes(action[2]), null, null);
                break;
            case "removeKey":
                codec.removeAccountKey(action[1]);
                break;
            case "max":
                codec.setMaxPackageSize(Integer.parseInt(action[1]));
                break;
            default:
                break;
        }
    }

    private static byte[] bytes(String hex) {
        byte[] out = new byte[hex.length() / 2];
        for (int i = 0; i < out.length; i++) {
            out[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        }
        return out;
    }

    @Override
    public void onInvalidData(int declaredTotal) {
        events.append("invalid ").append(declaredTotal).append('\n');
        if (onInvalidAction.equals("throw")) {
            throw new IllegalStateException("invalid data " + declaredTotal);
        }
    }

    public String takeEvents() {
        String s = events.toString();
        events.setLength(0);
        return s;
    }

    /** True once the referent of r has been collected (after up to a few collections). */
    public static boolean collected(WeakReference<?> r) throws InterruptedException {
        for (int i = 0; i < 20 && r.get() != null; i++) {
            System.gc();
            Thread.sleep(10);
        }
        return r.get() == null;
    }
}
