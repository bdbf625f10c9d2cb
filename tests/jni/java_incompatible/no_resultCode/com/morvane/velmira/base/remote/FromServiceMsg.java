package com.morvane.velmira.base.remote;

/**
 * A FromServiceMsg an app's build could leave behind when its keep rules miss a member:
 * no field resultCode. It comes first on the class path of jni_no_resultCode_tests;
 * init must refuse it rather than keep it with a member missing.
 */
public class FromServiceMsg {
    private final int requestSsoSeq;
    private final String uin;
    private final String serviceCmd;

    public FromServiceMsg(int appId, int requestSsoSeq, String uin, String serviceCmd) {
        this.requestSsoSeq = requestSsoSeq;
        this.uin = uin;
        this.serviceCmd = serviceCmd;
    }

    public void setBusinessFail(int code) {}

    public void putSornBuffer(byte[] buffer) {}

    public int getRequestSsoSeq() { return requestSsoSeq; }
    public String getUin() { return uin; }

    @Override
    public String toString() { return "seq=" + requestSsoSeq + " uin=" + uin + " cmd=" + serviceCmd; }
}
