// The engine's lists and dictionaries as .NET collections, the exceptions the exports raise
// (type, message, parameter name), and a subclass of CSharpCallback receiving the engine's calls.
using System;
using System.Collections.Generic;
using System.Linq;

partial class Harness
{
    class Receiver : CSharpCallback
    {
        public List<string> Received = new List<string>();
        public override void PerformVoidCallback() { Received.Add("void"); }
        public override void PerformVoidCallbackStringArg(string text) { Received.Add("text " + text); }
        public override void PerformVoidCallbackIntArg(int value) { Received.Add("int " + value); }
    }

    static void SectionLists()
    {
        IList<int> numbers = new IntList();
        numbers.Add(3);
        numbers.Add(1);
        numbers.Insert(0, 2);
        Check(numbers.SequenceEqual(new[] { 2, 3, 1 }), "IntList is an IList<int>: Add, Insert, enumeration");
        Check(numbers.IndexOf(1) == 2 && numbers.Contains(3) && !numbers.Contains(7), "IntList IndexOf and Contains");
        numbers.RemoveAt(1);
        numbers[0] = 5;
        Check(numbers.SequenceEqual(new[] { 5, 1 }), "IntList RemoveAt and the indexer");
        var copy = new int[3];
        numbers.CopyTo(copy, 1);
        Check(copy.SequenceEqual(new[] { 0, 5, 1 }), "IntList CopyTo");

        var list = (IntList)numbers;
        Throws<ArgumentOutOfRangeException>(() => { var x = list[2]; }, "IntList index past the end",
            e => e.ParamName == "index");
        Throws<ArgumentException>(() => list.GetRange(1, int.MaxValue), "GetRange whose end wraps is an invalid range",
            e => e.Message.StartsWith("invalid range") && !(e is ArgumentOutOfRangeException));
        Throws<ArgumentOutOfRangeException>(() => list.GetRange(-1, -1), "GetRange with a negative index",
            e => e.ParamName == "index");
        Throws<ArgumentOutOfRangeException>(() => IntList.Repeat(1, -1), "Repeat with a negative count",
            e => e.ParamName == "count");
        list.AddRange(list);
        Check(list.SequenceEqual(new[] { 5, 1, 5, 1 }), "IntList AddRange of itself");

        IList<string> texts = new StringList();
        texts.Add("b");
        texts.Add("a");
        Check(texts.OrderBy(t => t).SequenceEqual(new[] { "a", "b" }) && texts[0] == "b", "StringList is an IList<string>");
        Throws<ArgumentNullException>(() => texts.Add(null), "StringList refuses a null text",
            e => e.Message.StartsWith("null string"));
        Check(texts.Count == 2, "a refused Add leaves the list as it was");

        var rasters = new RasterList();
        Throws<ArgumentNullException>(() => rasters.Add(null), "RasterList refuses a null raster",
            e => e.Message.StartsWith("Raster const & type is null"));
    }

    static void SectionDictionaries()
    {
        IDictionary<string, int> map = new StringToIntMap();
        map.Add("b", 2);
        map.Add("a", 1);
        map["c"] = 3;
        Check(map.Keys.SequenceEqual(new[] { "a", "b", "c" }), "StringToIntMap keys in order");
        Check(map["b"] == 2 && map.ContainsKey("a") && !map.ContainsKey("z"), "StringToIntMap lookups");
        int value;
        Check(!map.TryGetValue("z", out value) && value == 0, "StringToIntMap TryGetValue of a missing key");
        Throws<ArgumentOutOfRangeException>(() => map.Add("a", 9), "Add of a present key",
            e => e.ParamName == "key already exists");
        Check(map["a"] == 1, "a refused Add keeps the old value");
        Throws<ArgumentOutOfRangeException>(() => { var x = map["z"]; }, "a missing key",
            e => e.ParamName == "key not found");
        Check(map.Remove("a") && !map.Remove("a") && map.Count == 2, "StringToIntMap Remove");

        IDictionary<float, string> labels = new FloatStringDict();
        labels[0.5f] = "half";
        labels[0.25f] = "quarter";
        Check(labels.Values.SequenceEqual(new[] { "quarter", "half" }), "FloatStringDict is an IDictionary<float, string>");
    }

    static void SectionCallbacks()
    {
        var receiver = new Receiver();
        receiver.PerformVoidCallbackIntArg(4);
        var library = new VolumeLibrary();
        library.SetRemoteProjectOpenedCallback(receiver);
        library.TriggerRemoteProjectOpenedCallback("a project");
        library.SetRemoteProjectOpenedCallback(null);
        library.TriggerRemoteProjectOpenedCallback("unheard");
        Check(receiver.Received.SequenceEqual(new[] { "int 4", "text a project" }),
            "a CSharpCallback subclass receives the engine's calls: " + string.Join(", ", receiver.Received));
        library.Dispose();
        receiver.Dispose();
    }

}
