// A stand-in for the LanguageTool HTTP server, packed by the tests as lt/languagetool-server.jar
// of a grammar runtime archive. It answers GET /v2/languages and POST /v2/check on 127.0.0.1 and
// records what it was given in fake-record.log of its working folder, one line each:
//   "args <arguments joined by spaces>", "languages", "form <raw request body>", "intruder <pid>".
// fake-control.properties in the same folder, read at the start and at every request, steers it:
//   start=serve (default) | exit:<code> | intruder (a process outside our group takes the port)
//   languages=ok (default) | <status> | hang      check=ok (default) | <status> | hang
//   readyAfter=<n>: /v2/languages answers 503 to the first n requests
package org.languagetool.server;

import com.sun.net.httpserver.HttpExchange;
import com.sun.net.httpserver.HttpServer;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.Reader;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.Properties;
import java.util.concurrent.Executors;
import java.util.concurrent.atomic.AtomicInteger;

public class HTTPServer {
  private static final Path DIR = Paths.get("").toAbsolutePath();
  private static final AtomicInteger LANGUAGE_HITS = new AtomicInteger();

  public static void main(String[] args) throws Exception {
    int port = 0;
    boolean intruder = false;
    for (int i = 0; i < args.length; i++) {
      if (args[i].equals("--port") && i + 1 < args.length) port = Integer.parseInt(args[i + 1]);
      if (args[i].equals("--intruder")) intruder = true;
    }
    if (intruder) {
      serve(port, true);
      Thread.sleep(30000);  // never outlives a test run for long
      System.exit(0);
    }
    record("args " + String.join(" ", args));
    String start = control().getProperty("start", "serve");
    if (start.startsWith("exit:")) System.exit(Integer.parseInt(start.substring(5)));
    if (start.equals("intruder")) {
      String java = ProcessHandle.current().info().command().orElse("java");
      String jar = System.getProperty("java.class.path");
      Process p = new ProcessBuilder("setsid", java, "-cp", jar, "org.languagetool.server.HTTPServer", "--port",
                                     Integer.toString(port), "--intruder").inheritIO().start();
      record("intruder " + p.pid());
      Thread.sleep(Long.MAX_VALUE);
    }
    serve(port, false);
  }

  private static void serve(int port, boolean intruder) throws IOException {
    HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 64);
    server.setExecutor(Executors.newCachedThreadPool());
    server.createContext("/v2/languages", ex -> {
      if (!intruder) record("languages");
      String mode = control().getProperty("languages", "ok");
      int after = Integer.parseInt(control().getProperty("readyAfter", "0"));
      if (!intruder && LANGUAGE_HITS.incrementAndGet() <= after) mode = "503";
      answer(ex, intruder ? "ok" : mode, "[{\"name\":\"French\",\"code\":\"fr\",\"longCode\":\"fr\"}]");
    });
    server.createContext("/v2/check", ex -> {
      String form = new String(readAll(ex.getRequestBody()), StandardCharsets.UTF_8);
      if (intruder) {
        answer(ex, "ok", "{\"matches\":[],\"intruder\":true}");
        return;
      }
      record("form " + form);
      answer(ex, control().getProperty("check", "ok"), checkAnswer(form));
    });
    server.start();
  }

  // A few everyday French mistakes the real checker finds, as pattern, message, replacement and
  // rule: each match of a pattern is one finding (group 1, when the pattern has one, is what is
  // underlined). Offsets are in UTF-16 code units, as the real server counts them.
  private static final String[][] RULES = {
    {"Ils mange", "Le verbe ne s’accorde pas avec le sujet.", "Ils mangent", "FAKE_AGREEMENT"},
    {"(?i)\\bles enfant mange\\b", "Le nom et le verbe s’accordent en nombre avec « les ».", "les enfants mangent", "FAKE_PLURAL"},
    {"(?i)\\bsuis aller\\b", "Après « être », écrivez le participe passé.", "suis allé", "FAKE_PAST_PARTICIPLE"},
    {"(?i)(?<=\\b(?:vais|vas|va|allons|allez|vont|aller|allé|allée|allés|allées) )(a)\\b", "Confusion entre « a » et « à ».", "à", "FAKE_A_ACCENT"},
  };

  private static String checkAnswer(String form) {
    String text = "";
    for (String field : form.split("&")) {
      int eq = field.indexOf('=');
      if (eq > 0 && field.substring(0, eq).equals("text"))
        text = URLDecoder.decode(field.substring(eq + 1), StandardCharsets.UTF_8);
    }
    java.util.TreeMap<Integer, String> found = new java.util.TreeMap<>();
    for (String[] rule : RULES) {
      java.util.regex.Matcher m = java.util.regex.Pattern.compile(rule[0]).matcher(text);
      while (m.find()) {
        int group = m.groupCount() >= 1 ? 1 : 0;
        int at = m.start(group);
        found.put(at, "{\"message\":\"" + rule[1] + "\",\"offset\":" + at + ",\"length\":" + (m.end(group) - at) +
                      ",\"replacements\":[{\"value\":\"" + rule[2] + "\"}],\"rule\":{\"id\":\"" + rule[3] +
                      "\",\"issueType\":\"grammar\"}}");
      }
    }
    return "{\"software\":{\"name\":\"LanguageTool\"},\"language\":{\"code\":\"fr\"},\"matches\":[" +
        String.join(",", found.values()) + "]}";
  }

  private static void answer(HttpExchange ex, String mode, String body) throws IOException {
    if (mode.equals("hang")) {
      try {
        Thread.sleep(Long.MAX_VALUE);
      } catch (InterruptedException e) {
        return;
      }
    }
    int status = mode.equals("ok") ? 200 : Integer.parseInt(mode);
    byte[] bytes = body.getBytes(StandardCharsets.UTF_8);
    ex.getResponseHeaders().set("Content-Type", "application/json");
    ex.sendResponseHeaders(status, bytes.length);
    try (OutputStream out = ex.getResponseBody()) {
      out.write(bytes);
    }
  }

  private static byte[] readAll(InputStream in) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    in.transferTo(out);
    return out.toByteArray();
  }

  private static Properties control() {
    Properties p = new Properties();
    Path file = DIR.resolve("fake-control.properties");
    if (Files.exists(file)) {
      try (Reader r = Files.newBufferedReader(file, StandardCharsets.UTF_8)) {
        p.load(r);
      } catch (IOException e) {
        // an unreadable control file: default behaviour
      }
    }
    return p;
  }

  private static synchronized void record(String line) {
    try {
      Files.write(DIR.resolve("fake-record.log"), (line + "\n").getBytes(StandardCharsets.UTF_8),
                  StandardOpenOption.CREATE, StandardOpenOption.APPEND);
    } catch (IOException e) {
      // recording is best effort
    }
  }
}
