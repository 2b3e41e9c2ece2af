// Reads an uncompressed NBT file such as "servers.dat" the way the game does, with Java's own
// DataInputStream (readUTF for every name and string), and prints each string tag as
// "<name>\t<value>\n" in UTF-8. A file the game could not read ends with "error: <what>" on
// standard error and exit code 1. Only the tag types a server list uses are known: end, byte,
// string, list and compound.
package veldoran.fake;

import java.io.BufferedInputStream;
import java.io.DataInputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

public final class ServersDatReader {
  private static PrintStream out;

  public static void main(String[] args) throws Exception {
    out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
    try (DataInputStream in =
        new DataInputStream(new BufferedInputStream(new FileInputStream(args[0])))) {
      byte type = in.readByte();
      String name = in.readUTF();
      payload(in, type, name);
      if (in.read() != -1) throw new IOException("bytes after the root tag");
    } catch (IOException e) {
      System.err.println("error: " + e);
      System.exit(1);
    }
  }

  private static void payload(DataInputStream in, byte type, String name) throws IOException {
    switch (type) {
      case 1:
        in.readByte();
        break;
      case 8:
        out.print(name + "\t" + in.readUTF() + "\n");
        break;
      case 9: {
        byte element = in.readByte();
        int count = in.readInt();
        for (int i = 0; i < count; i++) payload(in, element, name);
        break;
      }
      case 10:
        for (byte child = in.readByte(); child != 0; child = in.readByte()) {
          payload(in, child, in.readUTF());
        }
        break;
      default:
        throw new IOException("unknown tag type " + type);
    }
  }
}
