// The long word tables of the Albanian language rules, kept apart from the rules that read them.
// Every entry is lowercase and without diacritics, the form every lookup folds its input to.
// Included by WordSets.cpp only.
#pragma once

namespace jorvalen::albanian_tables {

// Kosovo (Gheg) marker forms.
inline constexpr const char16_t* kKosovoMarkers[] = {
    u"asht", u"bo", u"boj", u"bon", u"cka", u"diqka", u"falemners", u"jom", u"fillu", u"kena", u"kom",
    u"ktu", u"lajmero", u"lajmeroj", u"muj", u"mun", u"munesh", u"osht", u"per", u"pernime", u"punu",
    u"qajo", u"qashtu", u"qka", u"qoj", u"qu", u"quj", u"qysh", u"shkru", u"shkruj", u"shkrujt", u"tash",
    u"veq",
};

// Words that by themselves mark a text as Albanian.
inline constexpr const char16_t* kStrongWords[] = {
    u"asht", u"bashke", u"bej", u"bejme", u"beni", u"besoj", u"bo", u"boj", u"bojm", u"bojne", u"bon",
    u"bona", u"bone", u"cfare", u"cka", u"dicka", u"diqka", u"dime", u"duam", u"duhet", u"eshte",
    u"faleminderit", u"falemners", u"flasim", u"flm", u"gjithashtu", u"gjithcka", u"jam", u"jemi", u"jeni",
    u"jom", u"kane", u"kemi", u"kena", u"keni", u"ketu", u"kom", u"kryj", u"krejt", u"ktu", u"kjo", u"keto",
    u"kohe", u"lajmero", u"mbremje", u"mengjes", u"mendoj", u"mos", u"mun", u"mesazh", u"mire", u"ndoshta",
    u"neser", u"nuk", u"osht", u"patjeter", u"pernime", u"pershendetje", u"pse", u"prandaj", u"pune",
    u"qajo", u"qashtu", u"qekjo", u"qetu", u"qit", u"qka", u"qoj", u"qu", u"quj", u"qysh", u"shkoj",
    u"shkojme", u"shkru", u"shkruaj", u"shkrujt", u"shqip", u"shume", u"ska", u"sot", u"tash", u"them",
    u"thirr", u"thuaj", u"une", u"veq", u"vertete", u"vij", u"vjen", u"fillu", u"lajmeroj", u"muj",
    u"munesh", u"punu", u"du", u"deshta", u"harru", u"hajde", u"dojsha", u"kisha", u"qenke",
};

// Short, frequent function words: weak evidence only.
inline constexpr const char16_t* kCommonWords[] = {
    u"ai", u"ajo", u"ata", u"ato", u"ben", u"da", u"di", u"do", u"e", u"edhe", u"gjithmone", u"je", u"jo",
    u"ju", u"ka", u"kam", u"ke", u"kemi", u"ku", u"kur", u"kush", u"me", u"mund", u"ne", u"nje", u"ose",
    u"pastaj", u"per", u"po", u"por", u"qe", u"sa", u"se", u"si", u"ta", u"te", u"ti", u"tani", u"ty",
};

// Particles that leave a phrase unfinished when they end it.
inline constexpr const char16_t* kIncompleteParticles[] = {
    u"a", u"me", u"mos", u"nuk", u"po", u"qe", u"se", u"ta", u"te",
};

// The articles that stand before an adjective or a genitive ("i ri", "e Firefox", "të dhënat",
// "së fundi"): Albanian even where the English dictionary knows the letters ("i").
inline constexpr const char16_t* kArticles[] = {
    u"i", u"e", u"te", u"se",
};

// Words after which the next word is often a name written as its owner writes it: the
// prepositions ("me Firefox", "në Word", "nga App Store")...
inline constexpr const char16_t* kBeforeNames[] = {
    u"me", u"ne", u"nga", u"te", u"tek", u"per", u"e", u"i", u"se", u"si", u"mbi", u"prej", u"pa",
    u"nen", u"drejt", u"permes", u"nepermjet", u"ndaj", u"mes",
};

// ...and the things a program shows, in any of their forms ("tastin Enter", "butonin Create",
// "menyne Skedari"): the start of the folded word.
inline constexpr const char16_t* kNameHolderStems[] = {
    u"tast", u"buton", u"meny", u"menu", u"opsion", u"sked", u"dritar", u"program", u"aplikacion",
    u"komand", u"format", u"dosj", u"fush", u"ikon", u"shirit", u"shfletues", u"sistem", u"version",
    u"faqe", u"llogari", u"sherbim", u"paket", u"pulsant", u"celes", u"kombinim",
};

// ...and the verbs whose object is a key, a button or a program ("shtypni Enter", "klikoni Cancel",
// "kërkon Python", "përdor Chrome"): pressing, clicking, opening, choosing, needing, using,
// installing, starting and closing, in any of their forms.
inline constexpr const char16_t* kNameTakingVerbStems[] = {
    u"shtyp",  u"klik", u"prek",  u"hap",     u"zgjidh",    u"zgjedh", u"kerko",    u"nevojit", u"perdor",
    u"instal", u"nis",  u"rinis", u"shkarko", u"perditeso", u"mbyll",  u"ekzekuto", u"lesho",
};

}  // namespace jorvalen::albanian_tables
