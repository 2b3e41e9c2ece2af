// A tiny Java agent standing in for the authentication agent: loaded by "-javaagent:", it
// prints the argument it was given before the game's main class runs.
package veldoran.fake;

import java.lang.instrument.Instrumentation;

public final class AuthAgent {
  public static void premain(String arg, Instrumentation instrumentation) {
    System.out.println("[agent] premain " + arg);
    System.out.flush();
  }
}
