#include "ranking/ConversationContext.h"

#include <gtest/gtest.h>

#include "platform/UserAccount.h"
#include "support/TextBuilders.h"
#include "support/TextPrinting.h"

namespace jorvalen::CompletionCandidateRanker {
namespace {

using testing::repeatedText;

const char* name(ContextEchoKind kind) {
    switch (kind) {
        case ContextEchoKind::none:
            return "none";
        case ContextEchoKind::own:
            return "own";
        case ContextEchoKind::other:
            return "other";
        case ContextEchoKind::unknown:
            return "unknown";
    }
    return "?";
}

TEST(ContextEcho, SpeakerMarksAndSections) {
    const Text candidate = u"See you at the station tomorrow"_t;
    struct Case {
        Text context;
        ContextEchoKind expected;
    };
    const Case cases[] = {
        {u"Me: see you at the station"_t, ContextEchoKind::own},
        {u"Them: see you at the station"_t, ContextEchoKind::other},
        {u"Ata: See you at the Station!"_t, ContextEchoKind::other},
        {u"Them: see, you -- at the\tstation"_t, ContextEchoKind::other},
        {u"see you at the station"_t, ContextEchoKind::unknown},
        {u"Text I copied:\nMe: see you at the station"_t, ContextEchoKind::none},
        {u"Text I copied:\nnotes\nConversation on screen:\nsee you at the station"_t,
         ContextEchoKind::unknown},
        {u"Them: see you at the station\nMe: see you at the station"_t, ContextEchoKind::own},
        {u"see you at the station\nThem: see you at the station"_t, ContextEchoKind::other},
        {u"Me: meet you near the park"_t, ContextEchoKind::none},
        {u""_t, ContextEchoKind::none},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(name(contextEchoKind(candidate, c.context)), name(c.expected))
            << text::toUtf8(c.context);
    }
    EXPECT_EQ(contextEchoKind(u"the station"_t, u"Me: the station"_t), ContextEchoKind::none);  // no trigram
}

// Trigrams are read from a moving window of words: the first, a middle and the last trigram of a
// long line, exactly three words, and words joined by more than one blank.
TEST(ContextEcho, TrigramsOfLongLines) {
    const Text filler = repeatedText(u"lorem :a "_t, 3000);
    const struct {
        Text suggestion;
        Text context;
        ContextEchoKind expected;
    } cases[] = {
        {u"one two three"_t, u"Them: one two three "_t + filler, ContextEchoKind::other},
        {u"a lorem a"_t, u"Them: "_t + filler, ContextEchoKind::other},
        {u"x y z"_t, u"Them: "_t + filler + u"x y z"_t, ContextEchoKind::other},
        {u"y z"_t, u"Them: "_t + filler + u"x y z"_t, ContextEchoKind::none},
        {u"x, y -- Z!"_t, u"Me: "_t + filler + u"x y z"_t, ContextEchoKind::own},
        {u"x y z"_t, u"Me: "_t + filler + u"x\ty  z"_t, ContextEchoKind::own},
        {u"x y w"_t, u"Me: "_t + filler + u"x y z"_t, ContextEchoKind::none},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(name(contextEchoKind(c.suggestion, c.context)), name(c.expected))
            << text::toUtf8(c.suggestion);
    }
}

TEST(ContextEcho, AuthorHeadersNameTheUser) {
    const Text candidate = u"See you at the station tomorrow"_t;
    struct Case {
        Text fullName;
        Text header;
        ContextEchoKind expected;
    };
    const Case cases[] = {
        {u" sample user "_t, u"Sample User"_t, ContextEchoKind::own},
        {u"Other Person"_t, u"Sample User"_t, ContextEchoKind::unknown},
        {u" sample user "_t, u"Sample User 10:42"_t, ContextEchoKind::own},
        {u" sample user "_t, u"Sample Users"_t, ContextEchoKind::unknown},
        {u""_t, u"Sample User"_t, ContextEchoKind::unknown},
    };
    for (const auto& c : cases) {
        const Text context = c.header + u"\nsee you at the station"_t;
        EXPECT_STREQ(name(ConversationEcho(context, c.fullName).kind(candidate)), name(c.expected))
            << text::toUtf8(c.header) << " / " << text::toUtf8(c.fullName);
        platform::PinnedUserFullName pin(c.fullName);
        EXPECT_STREQ(name(contextEchoKind(candidate, context)), name(c.expected)) << "with the system's name";
    }
    // A later header of someone else ends the user's block; speaker lines leave it alone.
    platform::PinnedUserFullName pin(u"Sample User"_t);
    EXPECT_EQ(contextEchoKind(candidate, u"Sample User\nMe: hi\nsee you at the station"_t),
              ContextEchoKind::own);
    EXPECT_EQ(contextEchoKind(candidate, u"Sample User\nAna Berisha\nsee you at the station"_t),
              ContextEchoKind::unknown);
}

// The shared index of a conversation answers as a fresh one, also once the user's name changes.
TEST(ContextEcho, SharedIndexFollowsTheUsersName) {
    const Text candidate = u"see you at the station"_t;
    const Text withHeader = u"Sample User\nsee you at the station"_t;
    const Text speakers = u"Them: see you at the station\nMe: fine"_t;
    for (int pass = 0; pass < 2; ++pass) {
        {
            platform::PinnedUserFullName pin(u"Sample User"_t);
            EXPECT_EQ(sharedConversationEcho(withHeader)->kind(candidate), ContextEchoKind::own) << pass;
        }
        {
            platform::PinnedUserFullName pin(u"Ana Berisha"_t);
            EXPECT_EQ(sharedConversationEcho(withHeader)->kind(candidate), ContextEchoKind::unknown) << pass;
        }
        EXPECT_EQ(sharedConversationEcho(speakers)->kind(candidate), ContextEchoKind::other) << pass;
        EXPECT_EQ(sharedConversationEcho(speakers), sharedConversationEcho(speakers)) << "kept";
    }
}

TEST(AuthorHeader, Cases) {
    const std::pair<Text, bool> cases[] = {
        {u"Sample User"_t, true},
        {u"Sample User 10:42"_t, true},
        {u"Ana 2024"_t, true},
        {u"Meeting at 5pm"_t, false},
        {u"Hello."_t, false},
        {u"Hello:"_t, false},
        {u"One Two Three Four Five"_t, true},
        {u"One Two Three Four Five Six"_t, false},
        {u"10:42"_t, false},
        {u""_t, false},
        {u"Ëndrra Krasniqi"_t, true},
        {u"Ana - Berisha"_t, false},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(isAuthorHeader(line), expected) << text::toUtf8(line);
}

TEST(OwnAuthorHeader, NameMatching) {
    EXPECT_TRUE(isOwnAuthorHeader(u"SAMPLE USER"_t, u"Sample User"_t));
    EXPECT_TRUE(isOwnAuthorHeader(u"Sample User 10:42"_t, u"\tsample user\n"_t));
    EXPECT_FALSE(isOwnAuthorHeader(u"Sample Users"_t, u"Sample User"_t));
    EXPECT_FALSE(isOwnAuthorHeader(u"Sample User"_t, u"  "_t));
}

TEST(SpeakerBodies, PrefixesAreCaseSensitiveAndBodiesTrimmed) {
    EXPECT_EQ(ownSpeakerBody(u"Me:  see you "_t), u"see you"_t);
    EXPECT_EQ(ownSpeakerBody(u"me: see you"_t), std::nullopt);
    EXPECT_EQ(ownSpeakerBody(u" Me: see you"_t), std::nullopt);
    EXPECT_EQ(otherSpeakerBody(u"Them:ok"_t), u"ok"_t);
    EXPECT_EQ(otherSpeakerBody(u"Ata: po"_t), u"po"_t);
    EXPECT_EQ(otherSpeakerBody(u"Me: po"_t), std::nullopt);
}

TEST(TopicalWords, FoldingStopWordsAndLength) {
    EXPECT_EQ(topicalWords(u"Për këtë projekt, a-b!"_t), TextSet{u"projekt"_t});
    EXPECT_EQ(topicalWords(u"Could you SEND the Budget numbers by 5pm?"_t),
              (TextSet{u"send"_t, u"budget"_t, u"numbers"_t, u"5pm"_t}));
    EXPECT_TRUE(topicalWords(u"thanks, I will do it"_t).empty());
}

// Words are read in place: long texts, one-character words of two code units, other scripts.
TEST(TopicalWords, LongTextsAndUnusualCharacters) {
    const struct {
        const char* name;
        Text text;
        TextSet words;
    } cases[] = {
        {"one-letter words", repeatedText(u":a"_t, 5000), TextSet{}},
        {"repeated words", repeatedText(u"Budget the a "_t, 500) + u"NOTES"_t,
         TextSet{u"budget"_t, u"notes"_t}},
        {"a character of two code units", u"\U0001D49C \U0001D49C\U0001D49C"_t,
         TextSet{u"\U0001D49C\U0001D49C"_t}},
        {"marks, Hangul, numbers", u"ÉCOLE e\u0301cole 한국 x1 42 7"_t,
         TextSet{u"ecole"_t, u"한국"_t, u"x1"_t, u"42"_t}},
        {"Greek", u"ΟΔΟΣ Άλφα"_t, TextSet{u"οδος"_t, u"αλφα"_t}},
        {"emoji and a stop word", u"\U0001F469\u200D\U0001F469\u200D\U0001F467 ok \U0001F44D\U0001F3FD"_t,
         TextSet{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(topicalWords(c.text), c.words);
    }
}

TEST(RequestLike, QuestionsAndMarkers) {
    const std::pair<Text, bool> cases[] = {
        {u"A mund të më ndihmosh?"_t, true},
        {u"Të lutem, dërgoje"_t, true},
        {u"Thanks"_t, false},
        {u"I am pleased"_t, true},
        {u"Could you check"_t, true},
        {u"really? "_t, true},
        {u""_t, false},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(isRequestLike(line), expected) << text::toUtf8(line);
}

TEST(ConversationRelevance, Cases) {
    struct Case {
        Text context;
        Text prefix;
        std::optional<Text> language;
        bool fresh;
        bool expected;
    };
    const Text sevenFromEnd =
        u"Them: can you review the budget numbers?\nMe: a\nMe: b\nMe: c\nMe: d\nMe: e\nMe: f"_t;
    const Case cases[] = {
        {u"  \n "_t, u"Sounds good"_t, u"en"_t, false, false},
        // After a refusal only a recent request makes the conversation relevant.
        {sevenFromEnd, u"I can't review the budget"_t, u"en"_t, false, false},
        {u"Them: can you review the budget numbers?\nMe: a"_t, u"I can't"_t, u"en"_t, false, true},
        {u"Me: can you review it?"_t, u"I can't"_t, u"en"_t, false, false},
        {u"Them: budget review tomorrow"_t, u"I can't"_t, u"en"_t, false, false},
        {u"Ata: a mundesh me ardh"_t, u"Nuk mundem"_t, u"sq"_t, false, true},
        {u"Ata: a mundesh me ardh"_t, u"Nuk mundem"_t, std::nullopt, false, true},
        // A regional tag reads only its language's refusals: an English "never" in an Albanian
        // title, or the Albanian "ska" in English, is none.
        {u"Ata: nesër luajnë këngën Never Say Never në koncert"_t, u"Këngën Never Say Never"_t, u"sq-XK"_t,
         false, true},
        {u"Ata: nesër luajnë këngën Never Say Never në koncert"_t, u"Këngën Never Say Never"_t, u"sq_AL"_t,
         false, true},
        {u"Ata: nesër luajnë këngën Never Say Never në koncert"_t, u"Këngën Never Say Never"_t, std::nullopt,
         false, false},
        {u"Ata: nesër luajnë këngën e re në koncert"_t, u"Këngën e re nuk"_t, u"sq-XK"_t, false, false},
        {u"Them: the ska band plays tonight"_t, u"About the ska band"_t, u"en-US"_t, false, true},
        {u"Them: the ska band plays tonight"_t, u"About the ska band"_t, u"EN_gb"_t, false, true},
        {u"Them: the ska band plays tonight"_t, u"About the ska band"_t, std::nullopt, false, false},
        {u"Them: the ska band plays tonight"_t, u"About the ska band, I can't"_t, u"en-US"_t, false, false},
        // Reply openings.
        {u"Them: lunch?"_t, u"Sounds good"_t, u"en"_t, false, true},
        {u"Them: lunch?"_t, u"Faleminderit"_t, std::nullopt, false, true},
        {u"Them: lunch?"_t, u"Faleminderit"_t, u"en"_t, false, false},
        // Fresh conversations with a short prefix.
        {u"Them: quarterly budget review"_t, u"Hello"_t, u"en"_t, true, true},
        {u"Them: quarterly budget review"_t, u"Hello"_t, u"en"_t, false, false},
        {u"Me: quarterly budget review"_t, u"Hello"_t, u"en"_t, true, false},
        {u"Them: quarterly budget review"_t,
         u"one two three four five six seven eight nine ten eleven twelve thirteen"_t, u"en"_t, true, false},
        // Shared topical words.
        {u"Them: the budget is late"_t, u"About the Budget,"_t, u"en"_t, false, true},
        {u"Them: the budget is late"_t, u"About the plan"_t, u"en"_t, false, false},
        {u"Them: budget\nMe: 1\nMe: 2\nMe: 3\nMe: 4\nMe: 5\nMe: 6"_t, u"the budget"_t, u"en"_t, false, false},
        // A CR LF pair joins lines: the request is then part of the own line.
        {u"Me: ok\r\nThem: can you come?"_t, u"I can't"_t, u"en"_t, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conversationContextIsRelevant(c.context, c.prefix, c.language, c.fresh), c.expected)
            << text::toUtf8(c.context) << " | " << text::toUtf8(c.prefix);
    }
}

}  // namespace
}  // namespace jorvalen::CompletionCandidateRanker
