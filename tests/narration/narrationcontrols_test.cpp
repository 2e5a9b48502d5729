// The narration player's controls as the podium drives them: each request moves the player
// from its one allowed state, and in any other state logs and changes nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "narration/narrationplayer.h"
#include "testsupport.h"

// Tries each request from each state, which covers the refusals as well as the one or two
// permitted moves. Pausing while idle, for example, must leave the player idle and log "wrong
// state".
TEST(NarrationControls, RequestsMoveOnlyFromTheirState)
{
    using Request = std::function<void(NarrationPlayer&)>;
    // Each row gives a request, the state it may start from and the state it ends in. A new
    // request needs a row here to be covered.
    const struct
    {
        const char* what;
        Request request;
        int from;
        int to;
    } cases[] = {
        {"play", [](NarrationPlayer& p) { p.Play("tour"); }, NarrationPlayer::STATE_IDLE, NarrationPlayer::STATE_PLAYING},
        {"pause", [](NarrationPlayer& p) { p.PausePlaying(); }, NarrationPlayer::STATE_PLAYING, NarrationPlayer::STATE_PAUSED},
        {"resume", [](NarrationPlayer& p) { p.ResumePlaying(); }, NarrationPlayer::STATE_PAUSED, NarrationPlayer::STATE_PLAYING},
        {"stop playing", [](NarrationPlayer& p) { p.StopPlaying(); }, NarrationPlayer::STATE_PAUSED, NarrationPlayer::STATE_IDLE},
        {"record", [](NarrationPlayer& p) { p.RecordWithCountdown("take"); }, NarrationPlayer::STATE_IDLE, NarrationPlayer::STATE_RECORDING},
        {"stop recording", [](NarrationPlayer& p) { p.StopRecording(); }, NarrationPlayer::STATE_RECORDING, NarrationPlayer::STATE_TAKE_PENDING},
        {"save", [](NarrationPlayer& p) { p.SaveRecording(); }, NarrationPlayer::STATE_TAKE_PENDING, NarrationPlayer::STATE_IDLE},
        {"discard", [](NarrationPlayer& p) { p.DiscardRecording(); }, NarrationPlayer::STATE_TAKE_PENDING, NarrationPlayer::STATE_IDLE},
    };
    for (const auto& c : cases)
        for (int state = NarrationPlayer::STATE_IDLE; state <= NarrationPlayer::STATE_TAKE_PENDING; ++state)
        {
            // A fresh player for each pairing, put straight into the state under test, so that no
            // earlier request can influence the result.
            NarrationPlayer player;
            player.SetState(state);
            // Starts after SetState, so the log holds only what the request itself wrote.
            LvTest::ScopedLogCapture log;
            c.request(player);
            // Stopping playback is allowed from playing as well as paused.
            const bool allowed = state == c.from || (c.to == NarrationPlayer::STATE_IDLE && c.from == NarrationPlayer::STATE_PAUSED &&
                                                     std::string(c.what) == "stop playing" &&
                                                     state == NarrationPlayer::STATE_PLAYING);
            // A refused request must leave the state exactly as it was.
            EXPECT_EQ(player.GetState(), allowed ? c.to : state) << c.what << " from " << state;
            // Checked in both directions: a refusal must be logged, and a permitted move must not
            // be.
            EXPECT_EQ(log.Text().find("wrong state") != std::string::npos, !allowed) << c.what << " from " << state;
        }
    // StopRecording also reports through its return value, which the table's void wrappers drop.
    NarrationPlayer player;
    player.SetState(NarrationPlayer::STATE_PLAYING);
    EXPECT_FALSE(player.StopRecording());
}
