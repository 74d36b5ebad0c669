package quillaxon.camera;

/**
 * Receives link events; registered with {@link CameraSystem#onLinkEvent}.
 *
 * <p>Called on a thread of the camera library, one event after the other.
 * An exception thrown by the listener is logged (logger {@code quillaxon.camera})
 * and the next event is delivered as usual.
 */
@FunctionalInterface
public interface LinkEventListener {
    /**
     * Called for every link event.
     *
     * @param event what happened
     * @param cameraId the camera's unique identifier (see {@link CameraInfo#id()})
     */
    void onLinkEvent(LinkEvent event, long cameraId);
}
