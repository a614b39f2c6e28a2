// The text toolkit shared by every rule set, one header per part: UTF-16 text and its UTF-8 edges,
// character classes, graphemes, case mapping and folding with explicit locales, composition,
// language tags, word ranges, linear search, runs, trimming and splitting.
#pragma once

#include "platform/TextCase.h"
#include "platform/TextClasses.h"
#include "platform/TextComposition.h"
#include "platform/TextGraphemes.h"
#include "platform/TextLanguageTags.h"
#include "platform/TextRuns.h"
#include "platform/TextSearch.h"
#include "platform/TextTypes.h"
#include "platform/TextUtf8.h"
#include "platform/TextWords.h"
