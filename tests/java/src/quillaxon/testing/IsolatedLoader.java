package quillaxon.testing;

import java.lang.reflect.InvocationTargetException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;

/**
 * Runs a program the way application servers, nested-jar launchers and
 * plug-in hosts do: its jars in a {@link URLClassLoader} of their own whose
 * parent is the platform class loader, so that nothing of the binding is on
 * the application class path. Usage: {@code IsolatedLoader MAIN-CLASS JAR...}.
 * Refers to no class of the binding itself.
 */
public final class IsolatedLoader {
    private IsolatedLoader() {}

    public static void main(String[] args) throws Throwable {
        URL[] urls = new URL[args.length - 1];
        for (int k = 1; k < args.length; k++) {
            urls[k - 1] = Path.of(args[k]).toUri().toURL();
        }
        // Kept open until the VM exits: the camera library's threads use its classes to the end.
        URLClassLoader loader = new URLClassLoader("isolated", urls, ClassLoader.getPlatformClassLoader());
        Thread.currentThread().setContextClassLoader(loader);
        Class<?> main = Class.forName(args[0], true, loader);
        if (main.getClassLoader() != loader) {
            throw new IllegalStateException(args[0] + " came from " + main.getClassLoader());
        }
        try {
            main.getMethod("main", String[].class).invoke(null, (Object) new String[0]);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }
}
