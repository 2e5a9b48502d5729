// Shared rooms as a front end drives them: the room's progress bar reporting to a
// CSharpCallback subclass, the datagram header and the protocol's values, and, when the
// harness runs in a network namespace of its own (LUMIVOX_NETWORK_NAMESPACE=1), a room hosted
// and joined, the head transform published every frame and the host's client list read.
using System;
using System.Collections.Generic;
using System.Linq;

partial class Harness
{
    class ProgressReceiver : CSharpCallback
    {
        public List<string> Received = new List<string>();
        public override void PerformVoidCallback() { Received.Add("close"); }
        public override void PerformVoidCallbackStringArg(string text) { Received.Add("open " + text); }
        public override void PerformVoidCallbackFloatArg(float value) { Received.Add("percent " + Math.Round(value)); }
    }

    static void SectionMultiplayer()
    {
        var receiver = new ProgressReceiver();
        using (var room = new RoomManager())
        {
            room.SetProgressBarCallback(receiver);
            room.SetUpdateProgressBarCallback(receiver);
            room.SetCloseProgressBarCallback(receiver);
            room.OpenProgressBar("Loading");
            room.UpdateProgressBar(0.25f);
            room.UpdateProgressBar(1.0f);
            room.UpdateProgressBar(float.NaN);
            room.CloseProgressBar();
            Check(receiver.Received.SequenceEqual(new[] { "open Loading", "percent 25", "close" }),
                  "the room's progress bar reaches a CSharpCallback subclass: " + string.Join(", ", receiver.Received));
            room.SetProgressBarCallback(null);
            room.SetUpdateProgressBarCallback(null);
            room.SetCloseProgressBarCallback(null);
            room.SetTableSeating(257);
            Check(room.GetTableMode() == 1, "the table mode keeps the low eight bits");
        }
        GC.KeepAlive(receiver);
        receiver.Dispose();

        using (var header = new UDPPacketHeader())
        {
            Check(header.sequence == 0 && header.time == 0 && header.groupSize == 0, "a new header reads 0");
            header.time = 0x0102030405060708UL;
            header.groupID = 0x2345;
            Check(header.time == 0x0102030405060708UL && header.groupID == 0x2345, "header fields keep their values");
        }
        Check(libLumivox.s_maxPacketSize == 1400, "the largest datagram is 1400 bytes");
        string key = libLumivox.s_audioEncryptionKey;
        Check(key != null && key.Length == 32, "the voice key text has 32 characters");

        if (Environment.GetEnvironmentVariable("LUMIVOX_NETWORK_NAMESPACE") != "1")
        {
            Console.WriteLine("skip  hosting a room (no network namespace of the harness's own)");
            return;
        }
        HostAndJoin();
    }

    static bool Frames(MultiplayerClient client, Func<bool> condition)
    {
        for (int frame = 0; frame < 2500; frame++)
        {
            client.Update(0.01f);
            if (condition())
                return true;
            System.Threading.Thread.Sleep(2);
        }
        return false;
    }

    static void HostAndJoin()
    {
        // The room server and a session client of the front end's own (the Core's pair exists
        // only with graphics); the client keeps no world state of its own.
        using (var server = new MultiplayerServer())
        using (var client = new MultiplayerClient(null))
        {
            Check(server.Run("Harness room"), "the room server runs");
            Check(server.GetServerName() == "Harness room", "under the name given");
            client.Init();
            ServerInfo found = null;
            int frames = 0;
            // A discovery starts a new list; the replies arrive with the following frames.
            Check(Frames(client, () =>
            {
                if (frames++ % 250 == 0)
                    client.DiscoverLocalServers();
                ServerInfoList servers = client.GetLocalServerList();
                if (servers.Count > 0)
                    found = servers[0];
                return found != null;
            }), "the client finds the room on the local network");
            if (found == null)
            {
                server.Stop();
                return;
            }
            client.Connect(found, "");
            Check(Frames(client, () => client.GetState() == 2 && client.GetUserId() > 0), "the client joins the room");
            Check(client.IsActiveState(), "a joined client is active");

            // A head transform published every frame.
            using (var project = new Project())
            {
                SWIGTYPE_p_glm__mat4 head = project.GetSWCTransform();
                for (int frame = 0; frame < 10; frame++)
                {
                    client.UpdateHeadTransform(head);
                    client.Update(0.01f);
                }
            }
            Throws<ArgumentNullException>(() => client.UpdateHeadTransform(null), "a null head transform",
                                          e => e.Message.StartsWith("glm::mat4 const & type is null"));
            client.Pause();
            Check(client.GetState() == 4 && !client.IsActiveState(), "a paused client reads 4 and is not active");
            client.Unpause();
            Check(client.GetState() == 2, "resumed, it reads 2");

            Check(server.GetClientInfo() != null, "the host's client list is there to read");
            client.Disconnect();
            client.Deinit();
            server.Stop();
            Check(!server.IsRunning(), "the room server stops");
        }
    }
}
