#include "engine/StopTextFilter.h"

namespace jorvalen {

StopTextFilter::StopTextFilter(const std::vector<Text>& stops) { (void)stops; }
StopTextFilter::Push StopTextFilter::push(const Text& piece) { (void)piece; return {}; }
int64_t StopTextFilter::pendingSuffixLength(const Text& lower) const { (void)lower; return 0; }
Text StopTextFilter::finish() { return Text(); }
void streamSuggestion(InferenceBackend&, const StreamingRequest&, const TokenCallback&, std::stop_token) {}

}  // namespace jorvalen
