/*
 * Checks how trees of voice-command rules become regular expressions and phrase lists, and how
 * recognised phrases become events. Two small builders make the trees, which table-driven cases
 * pass through ToRegex and ToPhrases. The registry test then covers how registered groups are
 * gathered into one grammar rule. The manager tests match phrases against expressions, record the
 * events sent, and apply a registered grammar.
 */
#include <gtest/gtest.h>

#include <regex>

#include "sbframework/eventmanager.h"
#include "sphinxvoicecontroller/rulegroup.h"
#include "sphinxvoicecontroller/voicecommandmanager.h"

namespace
{

using VoiceCmd::IRule;
using VoiceCmd::RuleGroup;
using VoiceCmd::RuleWord;

std::shared_ptr<IRule> Word(const std::string& word, bool capturing = false, bool optional = false)
{
    auto rule = std::make_shared<RuleWord>(word, capturing);
    rule->SetOptional(optional);
    return rule;
}

// The order of children matters, because it fixes the order of the words and alternatives in the
// output. The kind is a plain int so that a case can pass a value that is not a known kind, such
// as 7.
std::shared_ptr<RuleGroup> Group(int kind, bool capturing, std::vector<std::shared_ptr<IRule>> children,
                                 bool optional = false)
{
    auto group = std::make_shared<RuleGroup>(kind, capturing);
    for (const auto& child : children)
        group->AddRule(child);
    group->SetOptional(optional);
    return group;
}

struct RegexCase
{
    const char* name;
    std::shared_ptr<IRule> rule;
    const char* expected;
};

TEST(RuleGroupTest, ToRegexOfGroupsAndWords)
{
    constexpr int ALT = RuleGroup::KIND_ALTERNATIVES;
    constexpr int SEQ = RuleGroup::KIND_SEQUENCE;
    // A group without children gives an empty string, but one whose children write nothing gives
    // the two-way error text. An optional part carries its leading space inside its own brackets:
    // "zoom(?: in)?" matches both "zoom" and "zoom in", with no stray space left after "zoom" when
    // "in" is missing.
    const RegexCase cases[] = {
        {"no children", Group(ALT, true, {}), ""},
        {"only empty children", Group(SEQ, false, {Word(""), Word("")}), "error message | empty rule"},
        {"alternatives, not capturing", Group(ALT, false, {Word("red")}), "(?:red)"},
        {"alternatives, capturing", Group(ALT, true, {Word("red")}), "(red)"},
        {"alternatives skip empty words", Group(ALT, true, {Word("a"), Word(""), Word("b")}), "(a|b)"},
        {"sequence stays bare", Group(SEQ, false, {Word("show"), Word("all")}), "show all"},
        {"capturing sequence", Group(SEQ, true, {Word("show"), Word("all")}), "(show all)"},
        {"optional child drops the space before it", Group(SEQ, false, {Word("zoom"), Word("in", false, true)}),
         "zoom(?: in)?"},
        {"optional capturing word", Word("in", true, true), "(?: (in))?"},
        {"optional group", Group(ALT, true, {Word("a"), Word("b")}, true), "(?: (a|b))?"},
        {"optional first child of a sequence", Group(SEQ, false, {Word("please", false, true), Word("go")}),
         "(?: please)? go"},
        {"nested", Group(SEQ, false, {Group(ALT, true, {Word("annotation"), Word("room")})}), "(annotation|room)"},
        {"unknown kind writes nothing", Group(7, false, {Word("x")}), "error message | empty rule"},
    };
    for (const RegexCase& c : cases)
        EXPECT_EQ(c.rule->ToRegex(), c.expected) << c.name;
}

TEST(RuleGroupTest, ToPhrasesListsEachWordSequenceOfTheJsgfTextOnce)
{
    constexpr int ALT = RuleGroup::KIND_ALTERNATIVES;
    constexpr int SEQ = RuleGroup::KIND_SEQUENCE;
    // Two choices times two choices make four phrases; "computed tomography" is one alternative
    // although it has two words. The limit checks at the end rely on this count.
    const auto modality = Group(SEQ, false, {Group(ALT, true, {Word("show"), Word("hide")}),
                                             Group(ALT, true, {Word("computed tomography"), Word("CT")})});
    struct Case
    {
        const char* name;
        std::shared_ptr<IRule> rule;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no children", Group(ALT, true, {}), {""}},
        {"only empty children", Group(SEQ, false, {Word(""), Word("")}), {"error message", "empty rule"}},
        {"alternatives once each, empty words left out", Group(ALT, true, {Word("a"), Word(""), Word("b"), Word("a")}),
         {"a", "b"}},
        {"words of a phrase by single spaces", Word(" light  sheet "), {"light sheet"}},
        {"optional word in a sequence", Group(SEQ, false, {Word("zoom"), Word("in", false, true)}), {"zoom in", "zoom"}},
        {"optional group", Group(ALT, true, {Word("a"), Word("b")}, true), {"a", "b", ""}},
        {"sequence of alternatives",
         modality,
         {"show computed tomography", "show CT", "hide computed tomography", "hide CT"}},
    };
    for (const Case& c : cases)
    {
        // Starts with an old entry to prove that ToPhrases replaces the contents of the vector
        // instead of appending to them.
        std::vector<std::string> phrases{"left over"};
        EXPECT_TRUE(c.rule->ToPhrases(100, phrases)) << c.name;
        // Comparing vectors also fixes the order: the last child varies fastest, so "show CT"
        // comes before "hide computed tomography".
        EXPECT_EQ(phrases, c.expected) << c.name;
    }
    // More than the limit: refused.
    std::vector<std::string> phrases;
    // The limit is inclusive: four phrases fit a limit of 4 and fail with 3.
    EXPECT_TRUE(modality->ToPhrases(4, phrases));
    EXPECT_FALSE(modality->ToPhrases(3, phrases));
}

TEST(RuleGroupTest, AddWordChainsAndClearEmpties)
{
    RuleGroup group(RuleGroup::KIND_ALTERNATIVES, true);
    group.AddWord("annotation").AddWord("room");
    EXPECT_EQ(group.ToRegex(), "(annotation|room)");
    group.Clear();
    EXPECT_TRUE(group.GetChildren().empty());
    // The group still captures, yet without children it writes no empty brackets.
    EXPECT_EQ(group.ToRegex(), "");
}

TEST(RuleRegistryTest, BuildRuleNamesTheSearchAndForgetsReleasedGroups)
{
    VoiceCmd::RuleRegistry registry;
    auto kept = std::make_shared<RuleGroup>(RuleGroup::KIND_SEQUENCE, false);
    kept->AddWord("kept");
    auto released = std::make_shared<RuleGroup>(RuleGroup::KIND_SEQUENCE, false);
    released->AddWord("gone");
    registry.AddRule(2, kept);
    registry.AddRule(2, released);
    registry.AddRule(2, nullptr);
    // Drops the last owner in this test. If the registry shared ownership, "gone" would still turn
    // up in the built rule.
    released.reset();

    const std::shared_ptr<VoiceCmd::GrammarRule> rule = registry.BuildRule(2);
    EXPECT_EQ(rule->m_name, "DenseVoxelViewer");
    // Of the three registrations, the released group and the null pointer add no child.
    ASSERT_EQ(rule->m_group->GetChildren().size(), 1u);
    // The brackets come from the outer group that BuildRule makes, since a sequence that does not
    // capture writes its words bare.
    EXPECT_EQ(rule->m_group->ToRegex(), "(?:kept)");
    // An id with no registrations still yields a rule object, with an empty name.
    EXPECT_EQ(registry.BuildRule(9)->m_name, "");
}

// Keeps a copy of each event, so the test can inspect it after MatchPhrase has returned.
struct CommandRecorder : SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override { events.push_back(event); }
    std::vector<VoiceCmd::VoiceCommandEvent> events;
};

TEST(VoiceCommandManagerTest, RecognisedPhrasesBecomeEventsOfTheCommandsTheyMatch)
{
    SB::EventManager events;
    CommandRecorder recorder;
    events.AddReceiver<VoiceCmd::VoiceCommandEvent>(&recorder, 0xFF);
    VoiceCmd::VoiceCommandManager manager;
    manager.SetGrammarRule(5, "(annotation|room)");

    EXPECT_EQ(manager.MatchPhrase("room", &events), 1);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].ruleId, 5);
    // The whole match comes first, then the captured groups; here both are "room".
    EXPECT_EQ(recorder.events[0].words, (std::vector<std::string>{"room", "room"}));

    // Built-in commands stay; a phrase must match whole.
    EXPECT_EQ(manager.MatchPhrase("show CT", &events), 1);
    EXPECT_EQ(recorder.events.back().ruleId, 1);
    EXPECT_EQ(recorder.events.back().words, (std::vector<std::string>{"show CT", "show", "CT"}));
    EXPECT_EQ(manager.MatchPhrase("the room", &events), 0);
    // The phrase that failed to match sent no event.
    EXPECT_EQ(recorder.events.size(), 2u);

    // A bad expression (a word with a parenthesis, written unescaped) is refused and the old
    // one kept.
    auto group = std::make_shared<RuleGroup>(RuleGroup::KIND_ALTERNATIVES, true);
    group->AddWord("GFP (488");
    // The group writes "(GFP (488)", which opens two brackets and closes one, so it is not a valid
    // expression.
    EXPECT_FALSE(manager.SetGrammarRule(5, group->ToRegex()));
    EXPECT_EQ(manager.MatchPhrase("annotation", &events), 1);
    // The recorder is destroyed before the event manager, being declared after it, so it is
    // unregistered while both still exist.
    events.RemoveReceiver<VoiceCmd::VoiceCommandEvent>(&recorder);
}

TEST(VoiceCommandManagerTest, ApplyGrammarRuleBuildsTheRegisteredGrammarWithoutARecogniser)
{
    VoiceCmd::VoiceCommandManager manager;
    auto group = std::make_shared<RuleGroup>(RuleGroup::KIND_SEQUENCE, false);
    group->AddRule(std::make_shared<RuleGroup>(RuleGroup::KIND_ALTERNATIVES, true));
    // The cast holds because this child was created as a RuleGroup just above; children are handed
    // out as IRule.
    static_cast<RuleGroup&>(*group->GetChildren()[0]).AddWord("annotation").AddWord("room");
    manager.GetRuleRegistry().AddRule(2, group);
    // The result is false without a recogniser, but the built rule is stored all the same, as the
    // next checks show. The local group must stay alive until this call, because the registry does
    // not keep it alive.
    EXPECT_FALSE(manager.ApplyGrammarRule(2));
    const auto applied = manager.GetAppliedGrammarRule(2);
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(applied->m_name, "DenseVoxelViewer");
    EXPECT_EQ(applied->m_group->ToRegex(), "(?:(annotation|room))");
    // An id that was never applied gives null, unlike BuildRule, which returns an object for an
    // unknown id.
    EXPECT_EQ(manager.GetAppliedGrammarRule(3), nullptr);
}

} // namespace
