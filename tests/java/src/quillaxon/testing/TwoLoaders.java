package quillaxon.testing;

import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;

/**
 * Two applications of one VM, each with ku.jar in a class loader of its own
 * (parent: the platform class loader), as an application server or a
 * plug-in host gives them: the first loads the bridge and starts the camera
 * library; the second is refused, once through the loader's own check and
 * once (the process-wide mark cleared) through the VM's. Prints one line per
 * step: "first Success", "second refused MESSAGE", "second lines N", ...
 */
public final class TwoLoaders {
    private TwoLoaders() {}

    public static void main(String[] args) throws Exception {
        URL[] jars = new URL[args.length];
        for (int i = 0; i < args.length; i++) {
            jars[i] = Path.of(args[i]).toUri().toURL();
        }
        ClassLoader platform = ClassLoader.getPlatformClassLoader();
        URLClassLoader first = new URLClassLoader("first", jars, platform);
        Class<?> ku = Class.forName("quillaxon.Ku", true, first);
        System.out.println("first " + ku.getMethod("Initialize").invoke(null));
        for (String name : new String[] {"second", "third"}) {
            if (name.equals("third")) {
                System.clearProperty("quillaxon.ku.bridge");
            }
            try (URLClassLoader other = new URLClassLoader(name, jars, platform)) {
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
}
