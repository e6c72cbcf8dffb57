// Reference side of the differential test: runs each case with java.util.regex and prints the
// outcome in the same form as the C++ side.
//
// Input, one case per line: operation, flags, pattern, subject, separated by tabs; pattern and
// subject are hexadecimal, four digits per UTF-16 unit. Operations: M whole-subject match with
// the spans of all groups, F first search match with the spans of all groups, A spans of every
// search match. Output, one line per case: "E" when the pattern does not compile, "0" for no
// match, else the spans as "start,end" joined by ";" (M, F) or by "|" (A).
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.regex.PatternSyntaxException;

public class PatternReference {
    static String decode(String hex) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i + 4 <= hex.length(); i += 4)
            b.append((char) Integer.parseInt(hex.substring(i, i + 4), 16));
        return b.toString();
    }

    static String groups(Matcher m) {
        StringBuilder b = new StringBuilder();
        for (int g = 0; g <= m.groupCount(); g++) {
            if (g > 0)
                b.append(';');
            b.append(m.start(g)).append(',').append(m.end(g));
        }
        return b.toString();
    }

    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
        StringBuilder out = new StringBuilder();
        String line;
        while ((line = in.readLine()) != null) {
            String[] f = line.split("\t", -1);
            int flags = Integer.parseInt(f[1]);
            int jf = 0;
            if ((flags & 1) != 0) jf |= Pattern.CASE_INSENSITIVE;
            if ((flags & 4) != 0) jf |= Pattern.DOTALL;
            if ((flags & 8) != 0) jf |= Pattern.MULTILINE;
            if ((flags & 0x10) != 0) jf |= Pattern.UNIX_LINES;
            Pattern p;
            try {
                p = Pattern.compile(decode(f[2]), jf);
            } catch (PatternSyntaxException e) {
                out.append("E\n");
                continue;
            }
            Matcher m = p.matcher(decode(f[3]));
            String r;
            if (f[0].equals("M")) {
                r = m.matches() ? groups(m) : "0";
            } else if (f[0].equals("F")) {
                r = m.find() ? groups(m) : "0";
            } else {
                StringBuilder b = new StringBuilder();
                while (m.find()) {
                    if (b.length() > 0)
                        b.append('|');
                    b.append(m.start()).append(',').append(m.end());
                }
                r = b.length() > 0 ? b.toString() : "0";
            }
            out.append(r).append('\n');
        }
        System.out.print(out);
    }
}
