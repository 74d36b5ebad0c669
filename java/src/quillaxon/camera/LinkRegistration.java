package quillaxon.camera;

/** A link event listener's registration, from {@link CameraSystem#onLinkEvent}; closing it withdraws the listener. */
public interface LinkRegistration extends AutoCloseable {
    /**
     * Withdraws the listener; closing again does nothing. Allowed from inside
     * a listener, where it takes effect at once.
     *
     * @throws CameraException when the camera library refuses the withdrawal
     */
    @Override
    void close();
}
