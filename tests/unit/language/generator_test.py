#!/usr/bin/env python3
"""The language table generator accepts the shipped data and refuses faulty data.

  generator_test.py <AppCore/Language folder>
"""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

LANGUAGE_DIR = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def run_generator(data_dir, *extra):
    return subprocess.run(
        [sys.executable, str(LANGUAGE_DIR / "gen_language_tables.py"), str(data_dir), *extra],
        capture_output=True, text=True)


class GeneratorTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.data = Path(self.scratch.name) / "texts"
        shutil.copytree(LANGUAGE_DIR / "texts", self.data)

    def tearDown(self):
        self.scratch.cleanup()

    def edit(self, language, old, new):
        path = self.data / f"{language}.lang"
        text = path.read_text(encoding="utf-8")
        self.assertIn(old, text, f"fixture line not found in {language}")
        path.write_text(text.replace(old, new, 1), encoding="utf-8")

    def assertRefused(self, *fragments):
        result = run_generator(self.data, "--check")
        self.assertEqual(result.returncode, 1, result.stderr)
        for fragment in fragments:
            self.assertIn(fragment, result.stderr)

    def test_shipped_data_passes_and_generates_both_builds(self):
        self.assertEqual(run_generator(self.data, "--check").returncode, 0)
        for flavour, rows, prefix in (("windows", 144, 'L"'), ("other", 144, '"')):
            out = Path(self.scratch.name) / f"{flavour}.cpp"
            result = run_generator(self.data, "--flavour", flavour, "--out", str(out))
            self.assertEqual(result.returncode, 0, result.stderr)
            code = out.read_text(encoding="ascii")
            self.assertIn(f"static_assert(kLangTextRows == {rows},", code)
            self.assertIn(f'    {prefix}Forget password",  // 0', code)

    def test_missing_row(self):
        self.edit("German", 'text 51 "Eingabefehler"\n', "")
        self.assertRefused("German.lang: text 51 is missing")

    def test_missing_platform_variant(self):
        # Row 97 differs between the programs; dropping the GTK form leaves that build without it.
        self.edit("Italian", 'text 97 mac "Modifica della password non riuscita"\n', "")
        self.assertRefused("Italian.lang: text 97 is missing for the other build")

    def test_missing_caption(self):
        self.edit("Spanish", 'button 9 "Complete"\n', "")
        self.assertRefused("Spanish.lang: button 9 is missing")

    def test_slot_overflow(self):
        self.edit("French", 'text 38 "Message"', 'text 38 "' + "x" * 350 + '"')
        self.assertRefused("French.lang:", "text 38 takes 350 units, the slot holds 349")

    def test_caption_overflow_counts_utf8_bytes(self):
        # 22 Chinese characters: 22 UTF-16 units, 66 UTF-8 bytes.
        self.edit("SimplifiedChinese", 'button 9 "完成"', 'button 9 "' + "完" * 22 + '"')
        self.assertRefused("button 9 takes 66 units, the slot holds 63")

    def test_lost_conversion(self):
        self.edit("French", "Il vous reste %d saisies.", "Il vous reste d saisies.")
        self.assertRefused("French.lang:", "text 132 has conversions [], the English row has ['d']")

    def test_stray_percent_and_extra_conversion(self):
        self.edit("German", 'text 79 "Formatierung erfolgreich"', 'text 79 "Formatierung zu 100% erfolgreich"')
        self.edit("Italian", 'text 24 "Avviso"', 'text 24 "Avviso %s"')
        self.assertRefused("German.lang:", "text 79", "Italian.lang:", "text 24 has conversions ['s']")

    def test_japanese_has_no_captions(self):
        path = self.data / "Japanese.lang"
        path.write_text(path.read_text(encoding="utf-8") + 'button 0 "Next"\n', encoding="utf-8")
        self.assertRefused("this language has no button table")

    def test_duplicate_and_malformed_lines(self):
        self.edit("English", 'text 8 "Back"', 'text 8 "Back"\ntext 8 "Back again"')
        self.assertRefused("text 8  given twice")
        self.edit("English", 'text 8 "Back again"', 'text 8 Back again')
        self.assertRefused("English.lang:", 'expected  text|button INDEX [win|mac] "TEXT"')

    def test_bad_escape_and_empty_text(self):
        self.edit("Spanish", 'text 38 "Mensaje"', 'text 38 "Men\\tsaje"')
        self.assertRefused("unknown escape \\t")
        self.edit("Spanish", 'text 38 "Men\\tsaje"', 'text 38 ""')
        self.assertRefused("empty text")


if __name__ == "__main__":
    if LANGUAGE_DIR is None:
        sys.exit(__doc__)
    unittest.main(verbosity=2)
