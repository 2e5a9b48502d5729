/*
 * Turns script text into a list of commands and answers a few questions about that list. Load
 * reads a file and passes it to Parse, which cuts the text into lines and words and gives each
 * line to ParseLine; the small helpers above it convert single words and report failure by their
 * return value. The current frame lives in Parse, is changed by "frame" lines and is stamped on
 * each command that follows. Commands collect in a local list that replaces m_commands after the
 * last line has passed, so a failed parse leaves the script empty.
 */
#include "sbframework/sbvr/vrscript.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "sbframework/sbtextscan.h"
#include "sbframework/sbvr/device.h"

namespace SB::VR
{

namespace
{

// Frames and eases beyond this are surely typing errors (about a week at 60 frames).
constexpr long MAX_FRAME = 40000000;

// Accepts a word when all of it is a decimal number within low and high: "12x" and "1.5" stop
// strtol before the end and are refused. The range is checked on the long, before narrowing to
// int. On failure value is untouched.
bool ParseInt(const std::string& text, long low, long high, int& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || parsed < low || parsed > high)
        return false;
    value = int(parsed);
    return true;
}

bool ParseFloat(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const float parsed = std::strtof(text.c_str(), &end);
    // strtof also reads "inf" and "nan" without setting errno, so these need the separate finite
    // test.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

// The caller must have checked that first + count words exist, as there is no bounds check here.
// On failure the values before the bad word have already been written.
bool ParseFloats(const std::vector<std::string>& words, size_t first, size_t count, float* values)
{
    for (size_t i = 0; i < count; ++i)
        if (!ParseFloat(words[first + i], values[i]))
            return false;
    return true;
}

int ParseTarget(const std::string& word)
{
    if (word == "head")
        return VRScriptCommand::TARGET_HEAD;
    if (word == "left")
        return VRScriptCommand::TARGET_LEFT;
    if (word == "right")
        return VRScriptCommand::TARGET_RIGHT;
    return -1;
}

// Parses one line's words into command (frame and line already set); returns the reason
// when the line is bad, empty when it is good. A "frame" line updates frame instead.
std::string ParseLine(const std::vector<std::string>& words, int& frame, VRScriptCommand& command, bool& isCommand)
{
    // Only the "frame" branch clears this. The other branches fill command as they go, so after a
    // failure it may be half set; Parse then discards it.
    isCommand = true;
    const std::string& verb = words[0];
    const size_t n = words.size();
    if (verb == "frame")
    {
        isCommand = false;
        int next = 0;
        if (n != 2 || !ParseInt(words[1], 0, MAX_FRAME, next))
            return "frame takes one frame number";
        // Naming the same frame again is allowed: after frame 10, "frame 10" passes and "frame 9"
        // is refused. GetFirstHeadsetState relies on this order.
        if (next < frame)
            return "frames must not go back (frame " + std::to_string(next) + " after " + std::to_string(frame) + ")";
        frame = next;
        return std::string();
    }
    if (verb == "headset")
    {
        command.kind = VRScriptCommand::HEADSET;
        if (n != 2)
            return "headset takes oculus, openvr, htc or wmr";
        if (words[1] == "oculus")
            command.value = IDevice::HEADSET_OCULUS;
        else if (words[1] == "openvr")
            command.value = IDevice::HEADSET_OTHER;
        else if (words[1] == "htc")
            command.value = IDevice::HEADSET_HTC;
        else if (words[1] == "wmr")
            command.value = IDevice::HEADSET_WINDOWS_MR;
        else
            return "unknown headset '" + words[1] + "'";
        return std::string();
    }
    if (verb == "mounted")
    {
        command.kind = VRScriptCommand::MOUNTED;
        if (n != 2 || !ParseInt(words[1], 0, 1, command.value))
            return "mounted takes 0 or 1";
        return std::string();
    }
    if (verb == "snapshot")
    {
        command.kind = VRScriptCommand::SNAPSHOT;
        if (n != 2)
            return "snapshot takes one file name";
        command.file = words[1];
        return std::string();
    }
    if (verb == "mouse")
    {
        // The two button words are tried first. Any other form must be a move with two numbers, so
        // "mouse left" ends in the error below.
        if (n == 2 && (words[1] == "down" || words[1] == "up"))
        {
            command.kind = VRScriptCommand::MOUSE_BUTTON;
            command.value = words[1] == "down" ? 1 : 0;
            return std::string();
        }
        command.kind = VRScriptCommand::MOUSE_MOVE;
        float xy[2];
        // The word count is tested before ParseFloats runs, which keeps its indexing within words.
        if (n != 3 || !ParseFloats(words, 1, 2, xy))
            return "mouse takes X Y, down or up";
        command.position = glm::vec3(xy[0], xy[1], 0.0f);
        return std::string();
    }
    const int target = ParseTarget(verb);
    if (target < 0)
        return "unknown command '" + verb + "'";
    command.target = target;
    // The head has no buttons or axes, so "head press 1" falls through to the pose rules and fails
    // there with the pose message.
    if (target != VRScriptCommand::TARGET_HEAD && n >= 2 &&
        (words[1] == "press" || words[1] == "release" || words[1] == "touch" || words[1] == "untouch"))
    {
        command.kind = VRScriptCommand::BUTTON;
        command.value = words[1] == "press"     ? VRScriptCommand::PRESS
                        : words[1] == "release" ? VRScriptCommand::RELEASE
                        : words[1] == "touch"   ? VRScriptCommand::TOUCH
                                                : VRScriptCommand::UNTOUCH;
        if (n != 3 || !ParseInt(words[2], 0, 4, command.button))
            return "a button is a number 0 to 4";
        return std::string();
    }
    if (target != VRScriptCommand::TARGET_HEAD && n >= 2 && words[1] == "axis")
    {
        command.kind = VRScriptCommand::AXIS;
        float xy[2];
        if (n != 5 || !ParseInt(words[2], 0, 4, command.value) || !ParseFloats(words, 3, 2, xy))
            return "axis takes an index 0 to 4 and two values";
        command.position = glm::vec3(xy[0], xy[1], 0.0f);
        return std::string();
    }
    // Whatever is left for a known target must be a pose. For "left 0 1 -0.5 over 30" there are 6
    // words, so values starts at 5, and removing "over 30" leaves 3.
    command.kind = VRScriptCommand::POSE;
    size_t values = n - 1;
    if (n >= 3 && words[n - 2] == "over")
    {
        if (!ParseInt(words[n - 1], 1, MAX_FRAME, command.over))
            return "over takes a number of frames from 1";
        values -= 2;
    }
    // Limiting the count to 3 or 6 also keeps ParseFloats within the six entries of pose. With 3,
    // the angles stay zero, and hasAngles tells that apart from a written 0 0 0.
    if (values != 3 && values != 6)
        return "a pose takes X Y Z and optionally YAW PITCH ROLL";
    float pose[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    if (!ParseFloats(words, 1, values, pose))
        return "a pose's values must be numbers";
    command.position = glm::vec3(pose[0], pose[1], pose[2]);
    command.angles = glm::vec3(pose[3], pose[4], pose[5]);
    command.hasAngles = values == 6;
    return std::string();
}

} // namespace

bool VRScript::Parse(const std::string& text, const std::string& name, std::string& error)
{
    m_commands.clear();
    std::vector<VRScriptCommand> commands;
    // A byte order mark would otherwise stick to the first word and make it an unknown command.
    std::istringstream lines(std::string(SB::SkipByteOrderMark(text)));
    std::string line;
    int number = 0;
    int frame = 0;
    while (std::getline(lines, line))
    {
        // Blank and comment lines count too, so the number in an error matches the line in an
        // editor.
        ++number;
        const size_t hash = line.find('#');
        // The cut comes before the words are split, so a '#' also ends a snapshot's file name.
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream wordStream(line);
        std::vector<std::string> words;
        // Splitting on white space also drops the carriage return of Windows line endings. A file
        // name therefore cannot contain spaces.
        for (std::string word; wordStream >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        VRScriptCommand command;
        // Copied before ParseLine may change frame: a "frame" line affects the commands after it,
        // and its own command is not stored.
        command.frame = frame;
        command.line = number;
        bool isCommand = false;
        const std::string reason = ParseLine(words, frame, command, isCommand);
        if (!reason.empty())
        {
            error = name + ":" + std::to_string(number) + ": " + reason;
            return false;
        }
        if (isCommand)
            commands.push_back(std::move(command));
    }
    m_commands = std::move(commands);
    return true;
}

bool VRScript::Load(const std::string& path, std::string& error)
{
    // Cleared here as well, because a file that cannot be read returns before Parse gets to do it.
    m_commands.clear();
    SB::TextFile file;
    if (!file.Read(path))
    {
        error = path + ": " + file.Error();
        return false;
    }
    return Parse(std::string(file.View()), path, error);
}

int VRScript::GetLastFrame() const
{
    int last = -1;
    for (const VRScriptCommand& command : m_commands)
    {
        // An ease counts its starting frame: from frame 10 over 5 it acts in 10 to 14. The whole
        // list is searched because an early long ease can outlast later commands: frame 0 over 100
        // ends at 99, after a command at frame 20.
        const int end = command.frame + (command.over > 1 ? command.over - 1 : 0);
        last = end > last ? end : last;
    }
    return last;
}

int VRScript::GetFirstHeadsetState() const
{
    // Commands are stored in script order and frames do not go back, so the first match is also
    // the earliest in time.
    for (const VRScriptCommand& command : m_commands)
        if (command.kind == VRScriptCommand::HEADSET)
            return StateOfHeadset(command.value);
    return -1;
}

int VRScript::StateOfHeadset(int headsetType)
{
    return headsetType == IDevice::HEADSET_OCULUS ? 2 : 3;
}

} // namespace SB::VR
