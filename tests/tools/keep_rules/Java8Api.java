import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.HashSet;
import java.util.Set;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

/**
 * Writes the Java 8 API as a jar of class files that ProGuard 6.2 reads, from the
 * JDK's lib/ct.sym: its entries RELEASES/MODULE/path.sig whose RELEASES letters
 * include 8, as path.class with the class-file major version set to 52.
 *
 * <p>Usage: java Java8Api.java JDK_HOME/lib/ct.sym OUT.jar
 */
public final class Java8Api {
    public static void main(String[] args) throws IOException {
        if (args.length != 2) {
            System.err.println("usage: Java8Api <ct.sym> <out.jar>");
            System.exit(2);
        }
        Set<String> written = new HashSet<>();
        try (ZipFile ct = new ZipFile(args[0]);
             OutputStream file = Files.newOutputStream(Paths.get(args[1]));
             ZipOutputStream out = new ZipOutputStream(file)) {
            for (ZipEntry e : java.util.Collections.list(ct.entries())) {
                String[] parts = e.getName().split("/", 3);
                if (parts.length != 3 || !parts[0].contains("8") || !parts[2].endsWith(".sig")) continue;
                String name = parts[2].substring(0, parts[2].length() - 4) + ".class";
                if (!written.add(name)) continue;
                byte[] bytes;
                try (InputStream in = ct.getInputStream(e)) {
                    bytes = in.readAllBytes();
                }
                if (bytes.length < 8) throw new IOException("short class file " + e.getName());
                bytes[6] = 0;
                bytes[7] = 52;
                out.putNextEntry(new ZipEntry(name));
                out.write(bytes);
                out.closeEntry();
            }
        }
        if (written.isEmpty() || !written.contains("java/lang/Object.class")) {
            System.err.println("Java8Api: no Java 8 classes in " + args[0]);
            System.exit(1);
        }
        System.out.println("Java8Api: " + written.size() + " classes");
    }
}
