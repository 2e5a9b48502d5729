#include "keyframes/interpolateworldstate.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/quaternion.hpp>
#include <json/json.h>

#include "misc/jsontext.h"
#include "sbframework/sbtextscan.h"
#include "statesync/sectionvalues.h"
#include "statesync/worldstate.h"

namespace KeyFrameBlend
{

glm::quat Slerp(glm::quat a, glm::quat b, float t)
{
    float d = glm::dot(a, b);
    if (d < 0.0f)
    {
        b = -b;
        d = -d;
    }
    if (d > 0.9999999f)
        return glm::quat(a.w + (b.w - a.w) * t, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
    const float angle = std::acos(std::min(d, 1.0f));
    const float s = std::sin(angle);
    const float wa = std::sin((1.0f - t) * angle) / s;
    const float wb = std::sin(t * angle) / s;
    return glm::quat(wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z);
}

bool Split(const glm::mat4& matrix, Placement& placement)
{
    const float scale = glm::length(matrix[0]);
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return false;
    placement.translation = glm::vec3(matrix[3]);
    placement.rotation = glm::quat_cast(glm::mat3(matrix) / scale);
    placement.scale = scale;
    return true;
}

glm::mat4 BlendMatrix(const glm::mat4& p, const glm::mat4& n, float e, bool withScale)
{
    Placement a, b;
    if (!Split(p, a) || !Split(n, b))
        return p;
    const glm::vec3 translation = glm::mix(a.translation, b.translation, e);
    const glm::quat rotation = Slerp(a.rotation, b.rotation, e);
    glm::mat4 result = glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation);
    if (withScale)
        result = result * glm::scale(glm::mat4(1.0f), glm::vec3(a.scale + (b.scale - a.scale) * e));
    return result;
}

namespace
{

// The numbers of a value text; false when a word is no finite number. Words are split at
// white space as a stream would split them, and read in place.
bool ParseNumbers(const std::string& text, std::vector<float>& numbers)
{
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const char* const last = text.data() + text.size();
    for (const char* at = text.data(); at != last;)
    {
        if (space(*at))
        {
            ++at;
            continue;
        }
        const char* const start = at;
        at = std::find_if(at, last, space);
        float value = 0.0f;
        const SB::NumberScan scan = SB::ScanNumber(start, at, value);
        if (scan.end != at || !std::isfinite(value))
            return false;
        numbers.push_back(value);
    }
    return !numbers.empty();
}

bool ParseObject(const std::string& text, Json::Value& value)
{
    std::string errors;
    return ParseJsonText(text.data(), text.data() + text.size(), value, &errors) && value.isObject();
}

// The uniforms are written on one line; one writer serves every blend (writing only reads it).
const Json::StreamWriterBuilder& CompactWriter()
{
    static const Json::StreamWriterBuilder writer = []
    {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return builder;
    }();
    return writer;
}

// The members of p that blend (a text of finite numbers in both, as many in each), in the
// order they are met, with each member's numbers; a is left with a marker in their place.
struct BlendedMember
{
    std::string name;
    std::vector<float> from;
    std::vector<float> to;
};

// Puts marker in place of every blendable member of a and returns those members' numbers.
std::vector<BlendedMember> TakeBlendedMembers(Json::Value& a, const Json::Value& b, const std::string& marker)
{
    std::vector<BlendedMember> members;
    BlendedMember member;
    for (auto it = a.begin(); it != a.end(); ++it)
    {
        Json::Value& from = *it;
        const char* nameEnd = nullptr;
        const char* const name = it.memberName(&nameEnd);
        const Json::Value* to = b.find(name, nameEnd);
        if (!from.isString() || to == nullptr || !to->isString())
            continue;
        member.from.clear();
        member.to.clear();
        if (!ParseNumbers(from.asString(), member.from) || !ParseNumbers(to->asString(), member.to) ||
            member.from.size() != member.to.size())
            continue;
        member.name.assign(name, nameEnd);
        members.push_back(member);
        from = marker;
    }
    return members;
}

void AppendBlend(std::string& text, const BlendedMember& member, float e)
{
    for (size_t i = 0; i < member.from.size(); ++i)
    {
        // As printf's "%g" writes it.
        char number[32];
        const float x = member.from[i];
        const float y = member.to[i];
        const auto written =
            std::to_chars(number, number + sizeof(number), double(x + (y - x) * e), std::chars_format::general, 6);
        if (i != 0)
            text += ' ';
        text.append(number, written.ptr);
    }
}

// What blending two texts needs whatever e is: parsed once while a key frame pair plays, so
// that each frame only writes numbers. The written text of p with a marker for each blended
// member, cut at the markers: pieces[0], member 0, pieces[1], member 1, ... The marker is a
// control character, which the writer escapes; a text of p that holds that escape itself
// cannot be cut, and is written whole for every e instead.
struct BlendPlan
{
    std::string p;
    std::string n;
    bool made = false;
    bool parsed = false;
    std::vector<BlendedMember> members;
    std::vector<std::string> pieces;
    // p's parse with the markers, when it could not be cut at them.
    Json::Value whole;
};

const char* const MARKER = "\x01";
const char* const WRITTEN_MARKER = "\\u0001";

BlendPlan MakePlan(const std::string& p, const std::string& n)
{
    BlendPlan plan;
    plan.p = p;
    plan.n = n;
    plan.made = true;
    Json::Value a, b;
    if (!ParseObject(p, a) || !ParseObject(n, b))
        return plan;
    plan.parsed = true;
    plan.members = TakeBlendedMembers(a, b, MARKER);
    const std::string written = Json::writeString(CompactWriter(), a);
    const std::string_view marker(WRITTEN_MARKER);
    size_t from = 0;
    for (size_t at = written.find(marker); at != std::string::npos; at = written.find(marker, from))
    {
        plan.pieces.emplace_back(written, from, at - from);
        from = at + marker.size();
    }
    plan.pieces.emplace_back(written, from);
    if (plan.pieces.size() != plan.members.size() + 1)
    {
        plan.pieces.clear();
        plan.whole = std::move(a);
    }
    return plan;
}

} // namespace

std::string BlendUniforms(const std::string& p, const std::string& n, float e)
{
    // A state blends two texts (its own and the attached project's render settings), and a
    // track may play beside another: a few plans, the oldest replaced.
    constexpr size_t PLANS = 4;
    thread_local std::array<BlendPlan, PLANS> plans;
    thread_local size_t oldest = 0;
    auto found = std::find_if(plans.begin(), plans.end(),
                              [&](const BlendPlan& plan) { return plan.made && plan.p == p && plan.n == n; });
    if (found == plans.end())
    {
        found = plans.begin() + std::ptrdiff_t(oldest);
        *found = MakePlan(p, n);
        oldest = (oldest + 1) % PLANS;
    }
    const BlendPlan& plan = *found;
    if (!plan.parsed)
        return p;
    std::string text;
    if (plan.pieces.empty())
    {
        // The slow way, for the rare text the plan could not cut.
        Json::Value a = plan.whole;
        for (const BlendedMember& member : plan.members)
        {
            text.clear();
            AppendBlend(text, member, e);
            a[member.name] = text;
        }
        return Json::writeString(CompactWriter(), a);
    }
    text = plan.pieces[0];
    for (size_t i = 0; i < plan.members.size(); ++i)
    {
        AppendBlend(text, plan.members[i], e);
        text += plan.pieces[i + 1];
    }
    return text;
}

} // namespace KeyFrameBlend

namespace
{

using WS = StateSync::WorldState;
using Block = WS::StateBlock;

bool IsZero(const float* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (values[i] != 0.0f)
            return false;
    return true;
}

// A cut plane (normal, offset) as a placement: the rotation taking z onto the normal, the
// translation offset x normal.
glm::mat4 PlaneMatrix(const glm::vec4& plane)
{
    const glm::vec3 normal = glm::normalize(glm::vec3(plane));
    const glm::quat rotation = normal == glm::vec3(0.0f, 0.0f, 1.0f) ? glm::quat(1.0f, 0.0f, 0.0f, 0.0f)
                                                                      : glm::rotation(glm::vec3(0.0f, 0.0f, 1.0f), normal);
    return glm::translate(glm::mat4(1.0f), plane.w * normal) * glm::mat4_cast(rotation);
}

bool UsableNormal(const glm::vec4& plane)
{
    const float length = glm::length(glm::vec3(plane));
    return length > 0.0f && std::isfinite(length) && std::isfinite(plane.w);
}

template <typename Point, typename Mix> void BlendList(WS& out, const WS& n, int section, float e, Mix mix)
{
    std::vector<Point> a, b;
    if (!out.GetSection(section, a) || !n.GetSection(section, b))
        return;
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        a[i] = mix(a[i], b[i]);
    // The longer list's remaining points follow unchanged.
    for (size_t i = common; i < b.size(); ++i)
        a.push_back(b[i]);
    out.SetSection(section, a);
}

} // namespace

void InterpolateWorldState(StateSync::WorldState& out, int32_t tP, const StateSync::WorldState& p, int32_t tN,
                           const StateSync::WorldState& n, int32_t t)
{
    out = p.Clone();
    if (out.GetStateBlock() == nullptr || n.GetStateBlock() == nullptr)
    {
        out.SetChanged(true);
        return;
    }
    // In 64 bits: stored times span the whole 32-bit range, and their differences do not.
    const float u = tN > tP ? float(double(int64_t(t) - tP) / double(int64_t(tN) - tP)) : 0.0f;
    const float e = 3.0f * u * u - 2.0f * u * u * u;

    // Viewer: translation x rotation.
    const auto head = Block::HEAD_TRANSFORMS;
    out.SetBlockValue(head, KeyFrameBlend::BlendMatrix(p.GetBlockValue<glm::mat4>(head), n.GetBlockValue<glm::mat4>(head), e, false));

    // The project, then N's spin: c whole turns about N's axis through N's pivot, eased.
    const int32_t count = n.GetBlockValue<int32_t>(Block::ROTATION_COUNT);
    const glm::vec3 axis = n.GetBlockValue<glm::vec3>(Block::ROTATION_DIRECTION);
    const glm::vec3 pivot = n.GetBlockValue<glm::vec3>(Block::ROTATION_POINT);
    glm::mat4 spin(1.0f);
    const float axisLength = glm::length(axis);
    if (count > 0 && axisLength > 0.0f && std::isfinite(axisLength) && std::isfinite(glm::dot(pivot, pivot)))
    {
        const double pi = 3.14159265358979323846;
        const float angle = float((6.0 * pi * u * u - 4.0 * pi * u * u * u) * count);
        spin = glm::translate(glm::mat4(1.0f), pivot) * glm::rotate(glm::mat4(1.0f), angle, axis / axisLength) *
               glm::translate(glm::mat4(1.0f), -pivot);
    }
    const auto project = Block::PROJECT_TRANSFORMATION;
    out.SetBlockValue(project, KeyFrameBlend::BlendMatrix(p.GetBlockValue<glm::mat4>(project),
                                                          n.GetBlockValue<glm::mat4>(project), e, true) *
                                   spin);
    if (t != tP)
    {
        out.SetBlockValue(Block::ROTATION_COUNT, count);
        out.SetBlockValue(Block::ROTATION_DIRECTION, axis);
        out.SetBlockValue(Block::ROTATION_POINT, pivot);
    }

    for (uint32_t offset : {Block::ATTACHED_PROJECT_TRANSFORMATION, Block::MESH_TRANSFORMATION,
                            Block::ATTACHED_MESH_TRANSFORMATION})
        out.SetBlockValue(offset, KeyFrameBlend::BlendMatrix(p.GetBlockValue<glm::mat4>(offset),
                                                             n.GetBlockValue<glm::mat4>(offset), e, true));

    // Cut planes present in both key frames turn and slide; others stay as P's.
    for (uint32_t i = 0; i < 10; ++i)
    {
        const uint32_t offset = Block::CUT_PLANES + 16 * i;
        const glm::vec4 a = p.GetBlockValue<glm::vec4>(offset);
        const glm::vec4 b = n.GetBlockValue<glm::vec4>(offset);
        if (IsZero(&a.x, 4) || IsZero(&b.x, 4) || !UsableNormal(a) || !UsableNormal(b))
            continue;
        const glm::mat4 blended = KeyFrameBlend::BlendMatrix(PlaneMatrix(a), PlaneMatrix(b), e, false);
        const glm::vec3 normal = glm::vec3(blended * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        out.SetBlockValue(offset, glm::vec4(normal, glm::dot(normal, glm::vec3(blended[3]))));
    }

    // Region of interest: both boxes present, corners move linearly.
    float roiP[6], roiN[6];
    std::memcpy(roiP, p.GetStateBlock() + Block::ROI, sizeof(roiP));
    std::memcpy(roiN, n.GetStateBlock() + Block::ROI, sizeof(roiN));
    if (!IsZero(roiP, 6) && !IsZero(roiN, 6))
    {
        for (int i = 0; i < 6; ++i)
            roiP[i] += (roiN[i] - roiP[i]) * e;
        std::memcpy(out.GetStateBlock() + Block::ROI, roiP, sizeof(roiP));
    }

    const float opacityP = p.GetBlockValue<float>(Block::SURFACE_GLOBAL_OPACITY);
    const float opacityN = n.GetBlockValue<float>(Block::SURFACE_GLOBAL_OPACITY);
    out.SetBlockValue(Block::SURFACE_GLOBAL_OPACITY, opacityP + (opacityN - opacityP) * e);

    BlendList<StateSync::TransferFunctionColor>(
        out, n, WS::SECTION_TRANSFER_FUNCTION_COLORS, e,
        [e](const StateSync::TransferFunctionColor& a, const StateSync::TransferFunctionColor& b) {
            return StateSync::TransferFunctionColor(a.first + (b.first - a.first) * e, glm::mix(a.second, b.second, e));
        });
    BlendList<std::pair<float, float>>(out, n, WS::SECTION_TRANSFER_FUNCTION_OPACITY, e,
                                       [e](const std::pair<float, float>& a, const std::pair<float, float>& b) {
                                           return std::pair<float, float>(a.first + (b.first - a.first) * e,
                                                                          a.second + (b.second - a.second) * e);
                                       });

    out.SetShaderUniforms(KeyFrameBlend::BlendUniforms(p.GetShaderUniforms(), n.GetShaderUniforms(), e));
    std::string attachedName;
    out.GetSection(WS::SECTION_ATTACHED_PROJECT, attachedName);
    if (!attachedName.empty())
        out.SetAttachedShaderUniforms(
            KeyFrameBlend::BlendUniforms(p.GetAttachedShaderUniforms(), n.GetAttachedShaderUniforms(), e));
    out.SetChanged(true);
}
