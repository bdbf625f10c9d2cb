package com.morvane.velmira.base.remote;

/**
 * The reference FromServiceMsg with two additions: the member named by {@link #throwIn}
 * ("<init>", "setBusinessFail" or "putSornBuffer") throws, once, as a host class of an
 * app might; and every member the library calls writes itself into {@link #calls}, so
 * the order of the calls can be read. It comes first on the class path of
 * jni_message_failure_tests, so the library builds its messages through this one.
 */
public class FromServiceMsg {
    /** Which member throws next; "" for none. Cleared when it has thrown. */
    public static String throwIn = "";
    /**
     * The calls since the test last cleared it, each followed by a blank: "<init>",
     * "setBusinessFail(code) resultCode=N" (the field as the call finds it), "putSornBuffer".
     */
    public static String calls = "";

    public int resultCode;

    private final int appId;
    private final int requestSsoSeq;
    private final String uin;
    private final String serviceCmd;
    private boolean businessFail;
    private int businessFailCode;
    private byte[] sornBuffer;

    public FromServiceMsg(int appId, int requestSsoSeq, String uin, String serviceCmd) {
        calls += "<init> ";
        failIfNamed("<init>");
        this.appId = appId;
        this.requestSsoSeq = requestSsoSeq;
        this.uin = uin;
        this.serviceCmd = serviceCmd;
    }

    private static void failIfNamed(String member) {
        if (throwIn.equals(member)) {
            throwIn = "";
            throw new IllegalStateException("host class failed in " + member);
        }
    }

    public void setBusinessFail(int code) {
        calls += "setBusinessFail(" + code + ") resultCode=" + resultCode + " ";
        failIfNamed("setBusinessFail");
        businessFail = true;
        businessFailCode = code;
    }

    public void putSornBuffer(byte[] buffer) {
        calls += "putSornBuffer ";
        failIfNamed("putSornBuffer");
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
