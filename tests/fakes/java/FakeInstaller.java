// A stand-in for the Forge / NeoForge installer, run by the loader install tests the way the
// launcher runs the real one: java -jar installer.jar --installClient <root>. Like the real
// one it refuses to run without "launcher_profiles.json" in the root, writes the version file
// from its own "version.json", copies the artifacts it carries under "maven/" into
// "libraries", and writes under "libraries" every client artifact that the "data" of its
// "install_profile.json" names (what the real one's processors build; 2000 bytes each). The
// first line of "fake-installer-mode.txt" in the root steers it: "ok" (the default),
// "no-artifacts" (exit 0 without any of those files), "partial" (exit 0 without the last
// data artifact), "fail" (exit 1 with a line holding a byte that is not UTF-8, then a zip
// error), "fail-then-ok" (fails on its first run only), "flood" (prints lines without end),
// "hang" (never ends, printing nothing more).
package veldoran.fake;

import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

public final class FakeInstaller {
  public static void main(String[] args) throws Exception {
    if (args.length < 2 || !args[0].equals("--installClient")) {
      System.err.println("usage: --installClient <root>");
      System.exit(64);
    }
    Path root = Paths.get(args[1]);
    System.out.println("Installing client into " + root);
    String mode = "ok";
    Path modeFile = root.resolve("fake-installer-mode.txt");
    if (Files.exists(modeFile)) mode = Files.readAllLines(modeFile).get(0).trim();
    Path runsFile = root.resolve("fake-installer-runs.txt");
    int runs = Files.exists(runsFile) ? Integer.parseInt(Files.readString(runsFile).trim()) : 0;
    runs++;
    Files.writeString(runsFile, Integer.toString(runs));

    if (!Files.exists(root.resolve("launcher_profiles.json"))) {
      System.err.println("There is no minecraft launcher profile in " + root);
      System.exit(1);
    }
    if (mode.equals("flood")) {
      byte[] line = "Downloading library ...\n".getBytes(StandardCharsets.UTF_8);
      while (true) System.out.write(line, 0, line.length);
    }
    if (mode.equals("hang")) Thread.sleep(Long.MAX_VALUE);
    if (mode.equals("fail") || (mode.equals("fail-then-ok") && runs == 1)) {
      // Installers print in the platform's own encoding: a byte that is not UTF-8.
      System.err.write(new byte[] {'b', 'a', 'd', ' ', (byte) 0xff, ' ', 'b', 'y', 't', 'e', '\n'});
      System.err.println("java.util.zip.ZipException: zip END header not found");
      System.exit(1);
    }

    String version;
    try (InputStream in = FakeInstaller.class.getResourceAsStream("/version.json")) {
      version = new String(in.readAllBytes(), StandardCharsets.UTF_8);
    }
    String id = field(version, "id");
    Path versionDir = root.resolve("versions").resolve(id);
    Files.createDirectories(versionDir);
    Files.writeString(versionDir.resolve(id + ".json"), version);
    if (!mode.equals("no-artifacts")) {
      Path libraries = root.resolve("libraries");
      copyOwnArtifacts(libraries);
      String profile;
      try (InputStream in = FakeInstaller.class.getResourceAsStream("/install_profile.json")) {
        profile = new String(in.readAllBytes(), StandardCharsets.UTF_8);
      }
      List<String> built = new ArrayList<>();
      Matcher m = Pattern.compile("\"client\"\\s*:\\s*\"\\[([^\\]]+)\\]\"").matcher(profile);
      while (m.find()) built.add(artifactPath(m.group(1)));
      if (mode.equals("partial") && !built.isEmpty()) built.remove(built.size() - 1);
      for (String path : built) {
        Path file = libraries.resolve(path);
        Files.createDirectories(file.getParent());
        Files.write(file, new byte[2000]);
      }
    }
    System.out.println("Successfully installed client profile " + id);
  }

  // The entries under "maven/" of the installer's own jar, copied into "libraries".
  private static void copyOwnArtifacts(Path libraries) throws Exception {
    Path jar = Paths.get(FakeInstaller.class.getProtectionDomain().getCodeSource().getLocation().toURI());
    try (ZipFile zip = new ZipFile(jar.toFile())) {
      Enumeration<? extends ZipEntry> entries = zip.entries();
      while (entries.hasMoreElements()) {
        ZipEntry entry = entries.nextElement();
        if (entry.isDirectory() || !entry.getName().startsWith("maven/")) continue;
        Path target = libraries.resolve(entry.getName().substring("maven/".length()));
        Files.createDirectories(target.getParent());
        try (InputStream in = zip.getInputStream(entry)) {
          Files.copy(in, target, StandardCopyOption.REPLACE_EXISTING);
        }
      }
    }
  }

  // "group:name:version[:classifier][@ext]" as a path under "libraries".
  private static String artifactPath(String coordinate) {
    String extension = "jar";
    int at = coordinate.indexOf('@');
    if (at >= 0) {
      extension = coordinate.substring(at + 1);
      coordinate = coordinate.substring(0, at);
    }
    String[] parts = coordinate.split(":");
    String file = parts[1] + "-" + parts[2] + (parts.length > 3 ? "-" + parts[3] : "");
    return parts[0].replace('.', '/') + "/" + parts[1] + "/" + parts[2] + "/" + file + "."
        + extension;
  }

  private static String field(String json, String name) {
    Matcher m = Pattern.compile("\"" + name + "\"\\s*:\\s*\"([^\"]*)\"").matcher(json);
    if (!m.find()) throw new IllegalStateException("no " + name);
    return m.group(1);
  }
}
