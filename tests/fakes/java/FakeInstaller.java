// A stand-in for the Forge / NeoForge installer, run by the loader install tests the way the
// launcher runs the real one: java -jar installer.jar --installClient <root>. Like the real
// one it refuses to run without "launcher_profiles.json" in the root, writes the version file
// from its own "version.json", and builds the client's "-srg.jar" and "-extra.jar" under
// libraries/net/minecraft/client. The first line of "fake-installer-mode.txt" in the root
// steers it: "ok" (the default), "no-artifacts" (exit 0 without the client files), "fail"
// (exit 1 with a line holding a byte that is not UTF-8, then a zip error), "fail-then-ok"
// (fails on its first run only), "flood" (prints lines without end), "hang" (never ends,
// printing nothing more).
package veldoran.fake;

import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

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
    String mc = field(version, "inheritsFrom");
    Path versionDir = root.resolve("versions").resolve(id);
    Files.createDirectories(versionDir);
    Files.writeString(versionDir.resolve(id + ".json"), version);
    if (!mode.equals("no-artifacts")) {
      String mcp = mc + "-20230612.114412";
      Path client = root.resolve("libraries/net/minecraft/client").resolve(mcp);
      Files.createDirectories(client);
      byte[] bytes = new byte[2000];
      Files.write(client.resolve("client-" + mcp + "-srg.jar"), bytes);
      Files.write(client.resolve("client-" + mcp + "-extra.jar"), bytes);
    }
    System.out.println("Successfully installed client profile " + id);
  }

  private static String field(String json, String name) {
    Matcher m = Pattern.compile("\"" + name + "\"\\s*:\\s*\"([^\"]*)\"").matcher(json);
    if (!m.find()) throw new IllegalStateException("no " + name);
    return m.group(1);
  }
}
