package com.morvane.velmira.demo;

import com.morvane.velmira.base.remote.FromServiceMsg;
import com.morvane.velmira.base.util.CodecWarpper;

import java.util.ArrayList;
import java.util.List;

/** Loads the library, stores an account key, encodes requests and decodes a response. */
public final class Demo {
    private static final List<FromServiceMsg> received = new ArrayList<>();

    public static void main(String[] args) {
        CodecWarpper codec = new CodecWarpper(new CodecWarpper.Listener() {
            @Override
            public void onResponse(FromServiceMsg msg) {
                received.add(msg);
                System.out.println("<- response " + msg);
            }

            @Override
            public void onInvalidData(int declaredTotal) {
                System.out.println("<- invalid data, declared total " + declaredTotal);
            }
        });
        codec.init(null);
        byte[] key = new byte[16];
        for (int i = 0; i < key.length; i++) key[i] = (byte) (0x10 + i);
        codec.setAccountKey("10001", null, new byte[] {1, 2}, null, null, new byte[] {3}, null, key, null, null);

        byte[] heartbeat = codec.encodeRequest(1, "", "heartbeat.alive", 1, 2, "10001", (byte) 0, null);
        System.out.println("-> heartbeat, " + heartbeat.length + " bytes, encryptType " + heartbeat[8]);
        byte[] request = codec.encodeRequest(2, "866000000000001", "friendlist.get", 1, 2, "10001", (byte) 0,
                new byte[] {0x0A, 0x0B, 0x0C});
        System.out.println("-> friendlist.get, " + request.length + " bytes, encryptType " + request[8]);

        // A response in clear, as the gateway answers a heartbeat.
        byte[] response = {
            0, 0, 0, 0x3D, 0, 0, 0, 3, 0, 0, 0, 0, 0, 9, '1', '0', '0', '0', '1',
            0, 0, 0, 0x27, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x13,
            'h', 'e', 'a', 'r', 't', 'b', 'e', 'a', 't', '.', 'a', 'l', 'i', 'v', 'e', 0, 0, 0, 4, 1, 2, 3,
        };
        codec.onReceData(response);
        codec.removeAccountKey("10001");

        boolean ok = totalOf(heartbeat) == heartbeat.length && totalOf(request) == request.length && heartbeat[8] == 0 && request[8] == 1 && received.size() == 1
                && received.get(0).getResultCode() == 1000;
        System.out.println(ok ? "demo: all steps behaved as expected" : "demo: FAILED");
        if (!ok) System.exit(1);
    }

    private static int totalOf(byte[] packet) {
        return ((packet[0] & 0xFF) << 24) | ((packet[1] & 0xFF) << 16) | ((packet[2] & 0xFF) << 8) | (packet[3] & 0xFF);
    }
}
