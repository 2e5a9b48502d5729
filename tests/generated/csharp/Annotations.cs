// A project's annotations as the front end works them without a volume: counting points and
// their colour order, a driver bound to nothing answering empty, and the onion colour table.
using System;

partial class Harness
{
    static void SectionAnnotations()
    {
        using (var counts = new CountingPointManager())
        {
            counts.InsertPoint(new vec3(1, 2, 3), 2);
            counts.InsertPoint(new vec3(4, 5, 6), 5);
            counts.InsertPoint(new vec3(7, 8, 9), 2);
            Check(counts.GetTotalCount() == 3, "InsertPoint counts three points");
            counts.SetShowCount(true);
            Check(counts.GetShowCount(), "SetShowCount's short form shows the count");
        }
        using (var a = new CountingPointManager.ColorPoint())
        using (var b = new CountingPointManager.ColorPoint())
        {
            a.color = 2;
            b.color = 5;
            Check(CountingPointManager.ColorPointCompare(a, b), "colour 2 comes before colour 5");
            Check(!CountingPointManager.ColorPointCompare(b, a), "colour 5 does not come before colour 2");
            Throws<ArgumentNullException>(() => CountingPointManager.ColorPointCompare(a, null),
                                          "a null point is refused",
                                          e => e.Message.Contains("CountingPointManager::ColorPoint"));
        }
        using (var driver = new OctreeDriver())
        {
            Check(!driver.GetIsHistogramReady(), "an unbound driver has no histogram");
            driver.SetCreateHistogram(true);
            driver.Update();
            Check(!driver.GetIsHistogramReady(), "an unbound driver makes none");
            using (var planes = driver.GetCutPlaneList())
                Check(planes.Count == 10, "the cut-plane list is the driver's ten slots");
            Check(driver.GetCutPlaneCount() == 0, "no cut plane is in use");
            Throws<ArgumentNullException>(() => driver.SetRoi(new vec3(0, 0, 0), null),
                                          "a null corner is refused",
                                          e => e.Message.Contains("glm::vec3"));
        }
        Check(libLumivox.GetOnionColorByName("no such colour") == 8, "an unknown onion colour name is 8");
        Check(libLumivox.GetOnionColorName(1000) == "", "an unknown onion colour id has no name");
        Check(ROIManager.RoiMeta_size() == 28, "a region record is 28 bytes");
    }
}
