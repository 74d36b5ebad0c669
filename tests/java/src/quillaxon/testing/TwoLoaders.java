package quillaxon.testing;

import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;

/**
 * Two applications of one VM, each with ku.jar in a class loader of its own
 * (parent: the platform class loader), as an application server or a
 * plug-in host gives them: the first loads the bridge and starts the camera
 * library; a second, with jars of its own whose bridge is another file, is
 * refused by the loader's own check; a third, with the first one's jars and
 * the process-wide mark cleared, by the VM's. Prints one line per
 * step: "first Success", "second refused MESSAGE", "second lines N", ...
 */
public final class TwoLoaders {
    private TwoLoaders() {}

    /** Arguments: the first application's jars, "--", the second's (the third has the first's). */
    public static void main(String[] args) throws Exception {
        int split = java.util.Arrays.asList(args).indexOf("--");
        URL[] firstJars = urls(java.util.Arrays.copyOfRange(args, 0, split));
        URL[] secondJars = urls(java.util.Arrays.copyOfRange(args, split + 1, args.length));
        ClassLoader platform = ClassLoader.getPlatformClassLoader();
        URLClassLoader first = new URLClassLoader("first", firstJars, platform);
        Class<?> ku = Class.forName("quillaxon.Ku", true, first);
        System.out.println("first " + ku.getMethod("Initialize").invoke(null));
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
        System.out.println("first again " + ku.getMethod("CameraCount").invoke(null));
        ku.getMethod("UnInitialize").invoke(null);
    }

    private static URL[] urls(String[] paths) throws Exception {
        URL[] urls = new URL[paths.length];
        for (int i = 0; i < paths.length; i++) {
            urls[i] = Path.of(paths[i]).toUri().toURL();
        }
        return urls;
    }
}
