// The fold of names (output/rules/case_fold.h) where no offset gives a letter's
// other case: the pairs of Latin Extended-A, whose upper case is at an even
// code point from U+0100, at an odd one from U+0139 and at an even one again
// from U+014A and from U+0179 on; the letters that stand alone; Latin
// Extended-B and the letters of other scripts whose cases lie far apart;
// and what is no letter or no UTF-8, which stays as it is.
// case_fold_test.py holds the whole table to the Unicode data.
#include <gtest/gtest.h>

#include <string>

#include "case_fold.h"

namespace {

struct Fold {
  const char *what;
  const char *name;
  const char *folded;
};

const Fold kFolds[] = {
    // Latin Extended-A: the pairs and their turns of parity.
    {"U+0100 A with macron", "\u0100", "\u0101"},
    {"U+012E I with ogonek", "\u012E", "\u012F"},
    {"U+0132 ligature IJ", "\u0132", "\u0133"},
    {"U+0136 K with cedilla", "\u0136", "\u0137"},
    {"U+0139 L with acute, the first odd upper case", "\u0139", "\u013A"},
    {"U+0141 L with stroke", "\u0141", "\u0142"},
    {"U+0147 N with caron, the last odd one", "\u0147", "\u0148"},
    {"U+014A eng, even again", "\u014A", "\u014B"},
    {"U+0152 ligature OE", "\u0152", "\u0153"},
    {"U+0176 Y with circumflex", "\u0176", "\u0177"},
    {"U+0179 Z with acute, odd again", "\u0179", "\u017A"},
    {"U+017D Z with caron", "\u017D", "\u017E"},
    // ... whose lower cases stay.
    {"U+0101 a with macron", "\u0101", "\u0101"},
    {"U+013A l with acute", "\u013A", "\u013A"},
    {"U+0142 l with stroke", "\u0142", "\u0142"},
    {"U+017A z with acute", "\u017A", "\u017A"},
    // Those that stand alone.
    {"U+0130 I with dot above, whose lower case is two code points", "\u0130", "\u0130"},
    {"U+0131 dotless i, whose upper case is I", "\u0131", "i"},
    {"U+0138 kra, no upper case", "\u0138", "\u0138"},
    {"U+0149 n preceded by apostrophe, upper case two code points", "\u0149", "\u0149"},
    {"U+0178 Y with diaeresis, lower case U+00FF", "\u0178", "\u00FF"},
    {"U+00FF y with diaeresis", "\u00FF", "\u00FF"},
    {"U+017F long s, upper case S", "\u017F", "s"},
    // Latin Extended-B, by no rule.
    {"U+0180 b with stroke, upper case U+0243", "\u0180", "\u0180"},
    {"U+0243 B with stroke", "\u0243", "\u0180"},
    {"U+0181 B with hook", "\u0181", "\u0253"},
    {"U+0186 open O", "\u0186", "\u0254"},
    {"U+0187 C with hook, paired with the next", "\u0187", "\u0188"},
    {"U+0189 African D", "\u0189", "\u0256"},
    {"U+018E reversed E", "\u018E", "\u01DD"},
    {"U+018F schwa", "\u018F", "\u0259"},
    {"U+0190 open E", "\u0190", "\u025B"},
    {"U+019F O with middle tilde", "\u019F", "\u0275"},
    {"U+01A9 esh", "\u01A9", "\u0283"},
    {"U+01B7 ezh", "\u01B7", "\u0292"},
    {"U+01C4 DZ with caron", "\u01C4", "\u01C6"},
    {"U+01C5 D with small z with caron, the title case", "\u01C5", "\u01C6"},
    {"U+01CB N with small j", "\u01CB", "\u01CC"},
    {"U+01F1 DZ", "\u01F1", "\u01F3"},
    {"U+01F6 hwair", "\u01F6", "\u0195"},
    {"U+01F7 wynn", "\u01F7", "\u01BF"},
    {"U+0220 N with long right leg", "\u0220", "\u019E"},
    {"U+023A A with stroke, lower case beyond U+2C00", "\u023A", "\u2C65"},
    {"U+023E T with diagonal stroke", "\u023E", "\u2C66"},
    {"U+0241 glottal stop", "\u0241", "\u0242"},
    {"U+0246 E with stroke", "\u0246", "\u0247"},
    // Other scripts and signs whose cases lie far apart or out of turn.
    {"U+00B5 micro sign, upper case Greek Mu", "\u00B5", "\u03BC"},
    {"U+00DF sharp s, upper case SS", "\u00DF", "\u00DF"},
    {"U+1E9E capital sharp s", "\u1E9E", "\u00DF"},
    {"U+0345 combining ypogegrammeni, upper case Iota", "\u0345", "\u03B9"},
    {"U+03C2 final sigma", "\u03C2", "\u03C3"},
    {"U+03A3 Sigma", "\u03A3", "\u03C3"},
    {"U+03D0 beta symbol", "\u03D0", "\u03B2"},
    {"U+03F4 Theta symbol", "\u03F4", "\u03B8"},
    {"U+1F88 Alpha with psili and prosgegrammeni", "\u1F88", "\u1F80"},
    {"U+1F80 alpha with psili and ypogegrammeni, upper case two", "\u1F80", "\u1F80"},
    {"U+1FBE prosgegrammeni", "\u1FBE", "\u03B9"},
    {"U+2126 Ohm sign", "\u2126", "\u03C9"},
    {"U+212A Kelvin sign", "\u212A", "k"},
    {"U+212B Angstrom sign", "\u212B", "\u00E5"},
    {"U+13A0 Cherokee A, lower case U+AB70", "\u13A0", "\uAB70"},
    {"U+AB70 Cherokee small a", "\uAB70", "\uAB70"},
    {"U+1C90 Georgian Mtavruli An, lower case Mkhedruli", "\u1C90", "\u10D0"},
    {"U+10A0 Georgian Asomtavruli An", "\u10A0", "\u2D00"},
    {"U+2C00 Glagolitic Azu", "\u2C00", "\u2C30"},
    {"U+A77D insular G", "\uA77D", "\u1D79"},
    {"U+A7C5 S with hook", "\uA7C5", "\u0282"},
    {"U+FF21 fullwidth A", "\uFF21", "\uFF41"},
    // A name as a whole, as on an exFAT card.
    {"a Polish name", "\u0141\u00D3D\u0179.ST4", "\u0142\u00F3d\u017A.st4"},
    {"a Czech name", "\u017DLU\u0164OU\u010CK\u00DD K\u016E\u0147.fit",
     "\u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148.fit"},
    // No letter of the plane, or no UTF-8: as it is.
    {"U+10400 Deseret Long I, beyond the plane", "\U00010400", "\U00010400"},
    {"a lone lead byte", "A\xC4", "a\xC4"},
    {"a lead byte without its second", "\xC4" "A", "\xC4" "a"},
    {"an overlong A", "\xC1\x81", "\xC1\x81"},
    {"an overlong slash in three bytes", "\xE0\x80\xAF", "\xE0\x80\xAF"},
    {"a surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
    {"a continuation byte alone", "\x80" "B", "\x80" "b"},
    {"bytes of Latin-1", "\xC9T\xC9", "\xC9t\xC9"},
};

TEST(FoldCase, IrregularLettersFoldToTheirLowerCase) {
  for (const Fold &f : kFolds) {
    EXPECT_EQ(FoldCase(f.name), f.folded) << f.what;
    EXPECT_EQ(FoldCase(f.folded), f.folded) << f.what << ", folded again";
  }
}

// Names that a file system which ignores case keeps as two files must stay
// two: the output would otherwise be refused as the input for nothing.
TEST(FoldCase, LettersWithoutASingleOtherCaseStayApart) {
  const char *const kApart[][2] = {
      {"\u0130", "i"},             // I with dot above and i
      {"\u0130", "I"},
      {"\u00DF", "ss"},            // sharp s and its upper case SS
      {"\u0149", "\u02BCn"},       // n preceded by apostrophe, and the two
      {"\uFB00", "ff"},            // the ligature ff
      {"\u1F80", "\u1F08\u03B9"},  // alpha with ypogegrammeni, and its two
  };
  for (const auto &pair : kApart)
    EXPECT_NE(FoldCase(pair[0]), FoldCase(pair[1])) << pair[0] << " and " << pair[1];
}

}  // namespace
