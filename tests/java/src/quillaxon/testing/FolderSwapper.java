package quillaxon.testing;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * Another local user's attack on a victim's folder in a shared folder they
 * can write: exchanges the folder for a look-alike and back, over and over
 * (a few hundred microseconds each way), until it is ended. Arguments: the
 * folder and the look-alike. Prints "swapping" once it has begun.
 */
public final class FolderSwapper {
    private FolderSwapper() {}

    public static void main(String[] args) throws Exception {
        Path folder = Path.of(args[0]);
        Path lookAlike = Path.of(args[1]);
        Path aside = folder.resolveSibling(folder.getFileName() + ".aside");
        System.out.println("swapping");
        System.out.flush();
        for (long round = 0;; round++) {
            try {
                Files.move(folder, aside, StandardCopyOption.ATOMIC_MOVE);
                Files.move(lookAlike, folder, StandardCopyOption.ATOMIC_MOVE);
                spin(200_000);
                Files.move(folder, lookAlike, StandardCopyOption.ATOMIC_MOVE);
                Files.move(aside, folder, StandardCopyOption.ATOMIC_MOVE);
                spin(100_000 + (round % 7) * 50_000);
            } catch (java.io.IOException e) {
                // a name not there (yet): try again
                Thread.onSpinWait();
            }
        }
    }

    private static void spin(long nanos) {
        long end = System.nanoTime() + nanos;
        while (System.nanoTime() < end) {
            Thread.onSpinWait();
        }
    }
}
