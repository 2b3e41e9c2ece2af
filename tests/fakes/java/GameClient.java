// A tiny stand-in for the game's client, started by the launcher tests as the game. It prints
// its arguments and what the launcher set up for it (working folder, classpath, library
// path, JAVA_HOME), then does what the test asked: the first "--fakeMode" argument, else the
// first line of "fake-mode.txt" in the working folder, else "exit 0".
//
// Modes: "exit N", "lines N" (prints N numbered lines, then exits 0), "crash" (an exception
// on stderr, a crash report, exit 1), "late-crash" (exit 1, the crash report follows 1 s
// later from a helper process), "wait [N]" (runs until killed, until "stop.txt" appears or for
// N seconds, a minute unless told), "wait-crash [N]" (runs like "wait", then crashes like
// "crash": a game that fails while played).
package veldoran.fake;

import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

public final class GameClient {
  public static void main(String[] args) throws Exception {
    PrintStream out = new PrintStream(new FileOutputStream(java.io.FileDescriptor.out), true, "UTF-8");
    out.println("[fake] started");
    for (int i = 0; i < args.length; i++) {
      out.println("[fake] arg " + i + " = " + args[i]);
    }
    out.println("[fake] cwd = " + new File(".").getCanonicalPath());
    out.println("[fake] classpath = " + System.getProperty("java.class.path"));
    out.println("[fake] library path = " + System.getProperty("java.library.path"));
    out.println("[fake] java home = " + System.getenv("JAVA_HOME"));
    out.println("[fake] path = " + System.getenv("PATH"));

    String mode = "exit 0";
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals("--fakeMode")) {
        mode = args[i + 1];
        break;
      }
    }
    Path modeFile = Paths.get("fake-mode.txt");
    if (mode.equals("exit 0") && Files.exists(modeFile)) {
      List<String> lines = Files.readAllLines(modeFile, StandardCharsets.UTF_8);
      if (!lines.isEmpty()) mode = lines.get(0).trim();
    }
    out.println("[fake] mode = " + mode);

    String[] parts = mode.split(" ");
    switch (parts[0]) {
      case "exit":
        out.flush();
        System.exit(Integer.parseInt(parts[1]));
        break;
      case "lines":
        int count = Integer.parseInt(parts[1]);
        for (int i = 1; i <= count; i++) out.println("line " + i);
        out.flush();
        System.exit(0);
        break;
      case "crash":
        crash();
        break;
      case "late-crash":
        new ProcessBuilder("sh", "-c", "sleep 1; mkdir -p crash-reports; "
                + "printf 'Description: Late trouble\\n\\njava.lang.RuntimeException: late\\n' "
                + "> crash-reports/crash-late-client.txt")
            .inheritIO()
            .start();
        System.exit(1);
        break;
      case "wait":
      case "wait-crash":
        out.println("[fake] waiting");
        Path stop = Paths.get("stop.txt");
        int seconds = parts.length > 1 ? Integer.parseInt(parts[1]) : 60;
        for (int i = 0; i < seconds * 10 && !Files.exists(stop); i++) Thread.sleep(100);
        if (parts[0].equals("wait-crash")) crash();
        System.exit(0);
        break;
      default:
        System.exit(2);
    }
  }

  private static void crash() throws IOException {
    writeCrashReport();
    System.err.println("Exception in thread \"main\" java.lang.IllegalStateException: boom");
    System.err.println("\tat veldoran.fake.GameClient.main(GameClient.java:1)");
    System.err.flush();
    System.exit(1);
  }

  private static void writeCrashReport() throws IOException {
    Path folder = Paths.get("crash-reports");
    Files.createDirectories(folder);
    String text = "---- Minecraft Crash Report ----\n"
        + "Description: Rendering overlay\n\n"
        + "java.lang.IllegalStateException: boom\n"
        + "\tat veldoran.fake.GameClient.main(GameClient.java:1)\n\n"
        + "-- Block being tesselated --\n"
        + "Block: Block{minecraft:stone}\n"
        + "Block location: World: (1,64,2), Section: (at 1,0,2)\n";
    Files.write(folder.resolve("crash-2026-12-14_13.00.00-client.txt"),
        text.getBytes(StandardCharsets.UTF_8));
  }
}
