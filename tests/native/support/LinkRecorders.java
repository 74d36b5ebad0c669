package quillaxon.testing;

import quillaxon.Ku;

/** Link listeners for the delivery tests, all recording into one shared log. */
public final class LinkRecorders {
    private LinkRecorders() {}

    /** Every call of every listener here, in order: "name:ordinal:uid;" (ordinal -1 for null). */
    public static final StringBuffer LOG = new StringBuffer();

    static void record(String name, Ku.tLinkEvent event, long uniqueId) {
        LOG.append(name).append(':').append(event == null ? -1 : event.ordinal())
           .append(':').append(uniqueId).append(';');
    }

    public static String log() { return LOG.toString(); }

    public static void clear() { LOG.setLength(0); }

    /** Records each event under its name; also keeps the name of the thread it ran on. */
    public static class Recorder implements Ku.LinkListener {
        public String name = "r";
        public volatile String thread = "";
        public volatile int calls;

        @Override
        public void onLinkEvent(Ku.tLinkEvent event, long uniqueId) {
            record(name, event, uniqueId);
            thread = Thread.currentThread().getName();
            calls++;
        }
    }

    /** Records, then throws. */
    public static class Thrower extends Recorder {
        @Override
        public void onLinkEvent(Ku.tLinkEvent event, long uniqueId) {
            super.onLinkEvent(event, uniqueId);
            throw new IllegalStateException("listener failure");
        }
    }

    /** Records, then unregisters itself; keeps the code it was given back. */
    public static class SelfRemover extends Recorder {
        public volatile int unregisterCode = -1;

        @Override
        public void onLinkEvent(Ku.tLinkEvent event, long uniqueId) {
            super.onLinkEvent(event, uniqueId);
            unregisterCode = Ku.LinkListenerUnRegister(this).ordinal();
        }
    }

    /** Records, then registers another recorder named "late". */
    public static class Adder extends Recorder {
        public volatile Recorder added;

        @Override
        public void onLinkEvent(Ku.tLinkEvent event, long uniqueId) {
            super.onLinkEvent(event, uniqueId);
            if (added == null) {
                Recorder late = new Recorder();
                late.name = "late";
                added = late;
                Ku.LinkListenerRegister(late);
            }
        }
    }
}
