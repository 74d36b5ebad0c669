package quillaxon.testing;

import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

/**
 * Two applications of one VM, each with ku.jar in a class loader of its own
 * (parent: the platform class loader), as an application server or a
 * plug-in host gives them: the first loads the bridge and starts the camera
 * library; a second, with jars of its own whose bridge is another file, is
 * refused by the loader's own check; a third, with the first one's jars and
 * the process-wide mark cleared, by the VM's. Once the first is collected,
 * a new one loads ("next Success"). Prints one line per
 * step: "first Success", "second refused MESSAGE", "second lines N", ...
 */
public final class TwoLoaders {
    private TwoLoaders() {}

    /** Arguments: the first application's jars, "--", the second's (the third has the first's). */
    public static void main(String[] args) throws Exception {
        int split = java.util.Arrays.asList(args).indexOf("--");
        URL[] firstJars = urls(java.util.Arrays.copyOfRange(args, 0, split));
        URL[] secondJars = urls(java.util.Arrays.copyOfRange(args, split + 1, args.length));
        afterTheFirstIsGone(threeApplications(firstJars, secondJars), secondJars);
    }

    /** The three applications; returns the first one's class loader, weakly held. */
    private static WeakReference<ClassLoader> threeApplications(URL[] firstJars, URL[] secondJars) throws Exception {
        ClassLoader platform = ClassLoader.getPlatformClassLoader();
        URLClassLoader first = new URLClassLoader("first", firstJars, platform);
        Class<?> ku = Class.forName("quillaxon.Ku", true, first);
        System.out.println("first " + ku.getMethod("Initialize").invoke(null));
        String mark = System.getProperty("quillaxon.ku.bridge");
        for (String name : new String[] {"second", "third"}) {
            if (name.equals("third")) {
                System.clearProperty("quillaxon.ku.bridge");
            }
            try (URLClassLoader other = new URLClassLoader(name, name.equals("second") ? secondJars : firstJars,
                    platform)) {
                Class.forName("quillaxon.Ku", true, other);
                System.out.println(name + " loaded");
            } catch (Throwable t) {
                System.out.println(name + " refused " + t.getClass().getName() + ": " + t.getMessage());
                System.out.println(name + " lines " + String.valueOf(t.getMessage()).lines().count());
            }
        }
        System.setProperty("quillaxon.ku.bridge", mark);
        System.out.println("first again " + ku.getMethod("CameraCount").invoke(null));
        ku.getMethod("UnInitialize").invoke(null);
        first.close();
        return new WeakReference<>(first);
    }

    /**
     * Once the first application is gone (its class loader collected), a
     * new one loads: the VM has let go of the bridge. Waits for the
     * collection and for the VM's release with a generous deadline.
     */
    private static void afterTheFirstIsGone(WeakReference<ClassLoader> gone, URL[] jars) throws Exception {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
        while (gone.get() != null && System.nanoTime() < deadline) {
            System.gc();
            Thread.sleep(20);
        }
        System.out.println("first collected " + (gone.get() == null));
        String last = null;
        while (System.nanoTime() < deadline) {
            try (URLClassLoader next = new URLClassLoader("next", jars, ClassLoader.getPlatformClassLoader())) {
                Class<?> ku = Class.forName("quillaxon.Ku", true, next);
                System.out.println("next " + ku.getMethod("Initialize").invoke(null));
                ku.getMethod("UnInitialize").invoke(null);
                return;
            } catch (UnsatisfiedLinkError e) {
                last = e.getMessage(); // the VM's release of the library may still be on its way
                System.gc();
                Thread.sleep(20);
            }
        }
        System.out.println("next refused " + last);
    }

    private static URL[] urls(String[] paths) throws Exception {
        URL[] urls = new URL[paths.length];
        for (int i = 0; i < paths.length; i++) {
            urls[i] = Path.of(paths[i]).toUri().toURL();
        }
        return urls;
    }
}
