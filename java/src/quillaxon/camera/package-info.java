/**
 * Cameras, attributes and frame streams over {@link quillaxon.Ku}, with
 * try-with-resources and exceptions instead of status codes.
 *
 * <pre>{@code
 * try (CameraSystem system = CameraSystem.start();
 *      Camera camera = system.open(system.cameras().get(0), Access.CONTROL)) {
 *     camera.set("PixelFormat", "Mono8");
 *     try (FrameStream stream = camera.stream(4)) {
 *         for (int i = 0; i < 100; i++) {
 *             try (Frame frame = stream.take(Duration.ofSeconds(5))) {
 *                 BufferedImage image = frame.toImage();
 *             }
 *         }
 *         System.out.println(stream.stats().framesPerSecond() + " fps");
 *     }
 * }
 * }</pre>
 *
 * <p>Threads: frame consumers ({@link quillaxon.camera.Camera#stream(int, java.util.function.Consumer)})
 * and link listeners ({@link quillaxon.camera.CameraSystem#onLinkEvent}) run on
 * threads of the camera library; the API runs them outside every lock of its
 * own, and logs what they throw (logger {@code quillaxon.camera}). Everything
 * else runs on the caller's thread.
 *
 * <p>Ownership: a {@link quillaxon.camera.CameraSystem} owns the cameras it
 * opened, a {@link quillaxon.camera.Camera} its stream, a
 * {@link quillaxon.camera.FrameStream} its buffers; a
 * {@link quillaxon.camera.Frame} taken from a stream lends one buffer until it
 * is closed. Closing an owner closes what it owns.
 *
 * <p>Cameras that go away: once a camera is unplugged (or its link fails),
 * its {@link quillaxon.camera.Camera} object stays gone, even after the camera
 * is plugged in again: every call fails with {@code CameraGone}, and its
 * stream ends ({@link quillaxon.camera.FrameStream#awaitEnd},
 * {@link quillaxon.camera.FrameStream#endCause}). Open the camera anew when it
 * is back, or stream with a {@link quillaxon.camera.ReconnectingStream}
 * ({@link quillaxon.camera.Camera#reconnectingStream(int, java.util.function.Consumer)}),
 * which does that by itself and reports each gap as a
 * {@link quillaxon.camera.ReconnectEvent}.
 */
package quillaxon.camera;
