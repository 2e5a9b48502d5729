// A C# program built against the generated proxies, run with mono, as a front end uses the
// engine. Each file of this folder adds sections (static methods named Section...) to the
// class; Main runs them all in name order. Prints one line per check and exits with the
// number of failed checks.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;

partial class Harness
{
    static int failures = 0;

    internal static void Check(bool condition, string what)
    {
        Console.WriteLine((condition ? "ok    " : "FAIL  ") + what);
        if (!condition)
            failures++;
    }

    internal static void Throws<T>(Action action, string what, Func<T, bool> test) where T : Exception
    {
        try
        {
            action();
            Check(false, what + " (nothing thrown)");
        }
        catch (T e)
        {
            Check(test(e), what + " (" + e.GetType().Name + ": " + e.Message.Replace("\n", " ") + ")");
        }
        catch (Exception e)
        {
            Check(false, what + " (threw " + e.GetType().Name + ": " + e.Message + ")");
        }
    }

    static int Main()
    {
        var sections = typeof(Harness).GetMethods(BindingFlags.Static | BindingFlags.NonPublic)
                                      .Where(m => m.Name.StartsWith("Section")).OrderBy(m => m.Name);
        foreach (var section in sections)
        {
            Console.WriteLine("-- " + section.Name.Substring("Section".Length));
            try
            {
                section.Invoke(null, null);
            }
            catch (TargetInvocationException e)
            {
                Check(false, section.Name + " threw " + e.InnerException);
            }
        }
        Console.WriteLine(failures == 0 ? "all checks passed" : failures + " checks failed");
        return failures;
    }
}
