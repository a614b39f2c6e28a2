// The ranker's reading of the conversation context: whose line a candidate echoes, whether the
// conversation bears on what is typed, topical words, request lines, speakers and author headers.
#pragma once

#include <memory>
#include <optional>

#include "platform/Text.h"

namespace jorvalen::CompletionCandidateRanker {

/// Whose conversation line a candidate repeats: none, the user's own, the other party's, or a
/// line whose author is not known.
enum class ContextEchoKind { none, own, other, unknown };

/// The context's lines sorted by author into word-trigram sets, built once per request and asked
/// for each candidate. Lines of a copied section are left out; the user's full name decides which
/// author headers are the user's.
class ConversationEcho {
  public:
    /// Reads `context` with the operating system's full name of the current user.
    explicit ConversationEcho(const Text& context);
    ConversationEcho(const Text& context, const Text& fullName);

    /// The first of own, other, unknown whose lines share a trigram of folded words with the
    /// suggestion; none for an empty context or a suggestion of fewer than 3 words.
    ContextEchoKind kind(const Text& suggestion) const;

    /// Whether reading the context asked for the user's full name (it has an author header).
    bool readsFullName() const { return readsFullName_; }

  private:
    // `fullName` null: the system's, asked only once an author header needs it.
    ConversationEcho(const Text& context, const Text* fullName);

    bool readsFullName_ = false;
    TextSet own_;
    TextSet other_;
    TextSet unknown_;
};

/// `ConversationEcho(context)`, shared with the earlier requests of the same context: the
/// conversation stays the same while the user types. One that read the user's full name is built
/// afresh each time (the name may change). Safe to call and to read from several threads.
std::shared_ptr<const ConversationEcho> sharedConversationEcho(const Text& context);

/// `ConversationEcho(context).kind(suggestion)`.
ContextEchoKind contextEchoKind(const Text& suggestion, const Text& context);

/// The 92 English and Albanian words (lowercase, without diacritics) that never count as topical.
const TextSet& topicStopWords();

/// The folded words of the text with at least 2 characters that are not stop words.
TextSet topicalWords(const Text& text);

/// The folded, trimmed text ends with "?" or contains a request marker ("please", "could you",
/// "te lutem" ...; as substrings).
bool isRequestLike(const Text& text);

/// The trimmed rest of a line that begins "Me:"; none otherwise.
std::optional<Text> ownSpeakerBody(const Text& line);

/// The trimmed rest of a line that begins "Them:" or "Ata:"; none otherwise.
std::optional<Text> otherSpeakerBody(const Text& line);

/// A short line of 1 to 5 blank-separated capitalised words (numbers such as a time may stand
/// beside them) without end punctuation: a person's name heading the lines that follow.
bool isAuthorHeader(const Text& line);

/// The header names the user: it equals the trimmed full name ignoring case, or begins with it
/// and a blank. False for an empty name.
bool isOwnAuthorHeader(const Text& line, const Text& fullName);
/// As above with the operating system's full name of the current user.
bool isOwnAuthorHeader(const Text& line);

/// Whether the conversation bears on what is being typed: after a refusal, whether one of the
/// last 6 lines asks something; a reply opening is always relevant; a fresh conversation with a
/// short prefix is relevant when a recent line of the other party has topical words; otherwise
/// the prefix and the last 6 lines must share a topical word.
bool conversationContextIsRelevant(const Text& context, const Text& prefix,
                                   const std::optional<Text>& language, bool freshConversation = false);

}  // namespace jorvalen::CompletionCandidateRanker
