package com.morvane.velmira.base.remote;

/**
 * One response from the gateway, as the native library delivers it. The library builds it
 * through the constructor, the field resultCode, setBusinessFail and putSornBuffer, found
 * by name: keep their names and signatures as they are. An exception thrown by
 * setBusinessFail or putSornBuffer is printed by the VM and cleared, and the message is
 * delivered all the same; one thrown by the constructor drops the packet.
 */
public class FromServiceMsg {
    /** Result of the request: 1000 on success, otherwise a failure code. Set by the library. */
    public int resultCode;

    private final int appId;
    private final int requestSsoSeq;
    private final String uin;
    private final String serviceCmd;
    private boolean businessFail;
    private int businessFailCode;
    private byte[] sornBuffer;

    public FromServiceMsg(int appId, int requestSsoSeq, String uin, String serviceCmd) {
        this.appId = appId;
        this.requestSsoSeq = requestSsoSeq;
        this.uin = uin;
        this.serviceCmd = serviceCmd;
    }

    public void setBusinessFail(int code) {
        businessFail = true;
        businessFailCode = code;
    }

    public void putSornBuffer(byte[] buffer) {
        sornBuffer = buffer;
    }

    public int getAppId() { return appId; }
    public int getRequestSsoSeq() { return requestSsoSeq; }
    public String getUin() { return uin; }
    public String getServiceCmd() { return serviceCmd; }
    public int getResultCode() { return resultCode; }
    public boolean isSuccess() { return resultCode == 1000; }
    public boolean isBusinessFail() { return businessFail; }
    public int getBusinessFailCode() { return businessFailCode; }
    /** The payload, or null when the packet carried none. */
    public byte[] getSornBuffer() { return sornBuffer; }

    @Override
    public String toString() {
        StringBuilder s = new StringBuilder();
        s.append("app=").append(appId).append(" seq=").append(requestSsoSeq)
         .append(" uin=").append(uin).append(" cmd=").append(serviceCmd)
         .append(" result=").append(resultCode)
         .append(" fail=").append(businessFail ? Integer.toString(businessFailCode) : "-")
         .append(" buf=");
        if (sornBuffer == null) {
            s.append("none");
        } else {
            for (byte b : sornBuffer) {
                s.append(Character.forDigit((b >> 4) & 0xF, 16)).append(Character.forDigit(b & 0xF, 16));
            }
        }
        return s.toString();
    }
}
