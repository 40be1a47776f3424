#!/usr/bin/env python3
"""The house check against small trees with one planted offence each."""

import contextlib
import importlib.util
import io
import os
import tempfile
import sys
import unittest

sys.dont_write_bytecode = True

_spec = importlib.util.spec_from_file_location(
    "house_check", os.path.join(os.path.dirname(os.path.abspath(__file__)), "house_check.py"))
house_check = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(house_check)

# A tree that keeps every rule: each case adds or replaces files in it.
CLEAN = {
    "platform/threads.h": "#pragma once\n",
    "platform/win32/threads.cpp": "#include <windows.h>\n#include \"platform/threads.h\"\n",
    "platform/posix/threads.cpp": "#include <pthread.h>\n#include \"platform/threads.h\"\n",
    "device/cdb.h": "#pragma once\n#include \"platform/threads.h\"\n",
    "device/scsi_device.h": "#pragma once\n#include \"device/cdb.h\"\nclass TSCSIDevice {};\n",
    "image/burner.h": "#pragma once\n#include \"device/scsi_device.h\"\nclass TBurner {};\n",
    "recording/write_thread.h": "#pragma once\n#include \"image/burner.h\"\n",
    "image/records.h": "#pragma once\n",
    "recording/erase.h": "#pragma once\n",
    "frame/variant.h": "#pragma once\n#include \"platform/threads.h\"\n",
    "service/tray_door.h": "#pragma once\n",
    "service/service_module.h": ("#pragma once\n#include \"frame/variant.h\"\n"
                                 "#include \"recording/write_thread.h\"\n"),
    "frame/com/component_object.cpp": ("#include <windows.h>\n#include \"service/service_module.h\"\n"
                                       "#include \"frame/variant.h\"\n"),
    "launcher/main_window.h": "#pragma once\n#include \"platform/threads.h\"\n",
    # A registered window class keeps its old text; comments may name the
    # old units.
    "launcher/main_window.cpp": ("#include <windows.h>\n#include \"main_window.h\"\n"
                                 "// the window class of the start window (was TfMain's)\n"
                                 "constexpr wchar_t kClassName[] = L\"TfMain\";\n"
                                 "const char* kRaw = R\"(class TThWrite)\";\n"),
    # Test programs inside a product folder are not the product.
    "launcher/tests/inspect.cpp": "#include \"tools/fake.h\"\nclass TCacheThread {};\n",
    "tools/fake.h": "#pragma once\n",
    "CMakeLists.txt": ("target_link_libraries(ark_device PUBLIC ark_platform)\n"
                       "# target_link_libraries(ark_device PUBLIC ark_service)\n"
                       "target_link_libraries(ark_service PUBLIC ark_frame ark_image\n  ark_recording)\n"),
}


def check(tree):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = house_check.main(["house_check.py", root])
        return status, out.getvalue()


class HouseCheck(unittest.TestCase):
    def test_a_clean_tree_passes(self):
        status, out = check(CLEAN)
        self.assertEqual(status, 0, out)
        self.assertIn("0 offences", out)

    def test_each_planted_offence_fails_with_its_file_and_line(self):
        cases = [
            # (what is planted, files changed, the line that must be printed)
            ("lower folder includes a higher one", {"device/cdb.h": "#pragma once\n#include \"image/records.h\"\n"},
             "device/cdb.h:2: includes image/records.h: device may include only device, platform"),
            ("image includes recording", {"image/burner.h": "#pragma once\n\n#include \"recording/erase.h\"\n"},
             "image/burner.h:3: includes recording/erase.h: image may include only device, image, platform"),
            ("frame outside com includes service",
             {"frame/variant.h": "#pragma once\n#include \"service/tray_door.h\"\n"},
             "frame/variant.h:2: includes service/tray_door.h: frame may include only frame, platform"),
            ("device reaches sideways into frame", {"device/cdb.h": "#pragma once\n#include \"frame/variant.h\"\n"},
             "device/cdb.h:2: includes frame/variant.h: device may include only device, platform"),
            ("launcher includes device",
             {"launcher/main_window.h": "#pragma once\n#include \"../device/cdb.h\"\n"},
             "launcher/main_window.h:2: includes device/cdb.h: launcher may include only launcher, platform"),
            ("product includes a tool", {"service/service_module.h": "#pragma once\n#include \"tools/fake.h\"\n"},
             "service/service_module.h:2: includes tools/fake.h, outside the product"),
            ("included file that does not exist yet",
             {"platform/threads.h": "#pragma once\n#include \"device/missing.h\"\n"},
             "platform/threads.h:2: includes device/missing.h: platform may include only platform"),
            ("circle beside the file",
             {"image/a.h": "#pragma once\n#include \"b.h\"\n", "image/b.h": "#pragma once\n\n#include \"image/a.h\"\n"},
             "image/a.h:2: circle of includes: image/a.h:2 -> image/b.h:3 -> image/a.h"),
            ("file includes itself", {"device/cdb.h": "#pragma once\n#include \"cdb.h\"\n"},
             "device/cdb.h:2: circle of includes: device/cdb.h:2 -> device/cdb.h"),
            ("windows.h in device", {"device/cdb.h": "#pragma once\n#  include <Windows.h>\n"},
             "device/cdb.h:2: includes <windows.h> outside platform/win32, frame/com and launcher/"),
            ("windows.h in the posix side", {"platform/posix/threads.cpp": "#include \"windows.h\"\n"},
             "platform/posix/threads.cpp:1: includes <windows.h> outside platform/win32, frame/com and launcher/"),
            ("windows.h in frame outside com", {"frame/variant.cpp": "#include <windows.h>\n"},
             "frame/variant.cpp:1: includes <windows.h> outside platform/win32, frame/com and launcher/"),
            ("old file name", {"recording/mbCache.cpp": "\n"},
             "recording/mbCache.cpp:1: file name mbCache.cpp carries the old unit name mbCache"),
            ("old file name in lower case", {"service/datamodule_timers.h": "#pragma once\n"},
             "service/datamodule_timers.h:1: file name datamodule_timers.h carries the old unit name datamodule"),
            ("old class name", {"recording/write_thread.h": "#pragma once\n\nclass TThWrite : public TThread {};\n"},
             "recording/write_thread.h:3: type or namespace TThWrite carries the old unit name TThWrite"),
            ("old struct name after an attribute",
             {"device/cdb.h": "#pragma once\nstruct __attribute__((packed))\n  TFPListHead {};\n"},
             "device/cdb.h:3: type or namespace TFPListHead carries the old unit name TFPList"),
            ("old alias", {"image/burner.h": "#pragma once\nusing VARIZedazu = int;\n"},
             "image/burner.h:2: type or namespace VARIZedazu carries the old unit name VARIZedazu"),
            ("old typedef", {"platform/threads.h": "#pragma once\ntypedef struct { int a; } ObjClass;\n"},
             "platform/threads.h:2: type or namespace ObjClass carries the old unit name ObjClass"),
            ("old namespace", {"frame/variant.h": "#pragma once\nnamespace mcdb {}\n"},
             "frame/variant.h:2: type or namespace mcdb carries the old unit name mcdb"),
            ("test hook in the product",
             {"platform/threads.h": "#pragma once\n// no hooks here\nvoid SetClockForTests(int);\n"},
             "platform/threads.h:3: SetClockForTests is a test stand-in or hook: it belongs in tests/standins"),
            ("stand-in class in the product", {"device/cdb.h": "#pragma once\nclass StandInDrive {};\n"},
             "device/cdb.h:2: StandInDrive is a test stand-in or hook: it belongs in tests/standins"),
            ("library linked upward",
             {"CMakeLists.txt": "target_link_libraries(ark_platform PUBLIC Threads::Threads)\n"
                                "target_link_libraries(ark_image PUBLIC ark_device\n  ark_recording ark_platform)\n"},
             "CMakeLists.txt:3: ark_image links ark_recording: image may include only device, image, platform"),
        ]
        for what, planted, expected in cases:
            with self.subTest(what):
                status, out = check({**CLEAN, **planted})
                self.assertEqual(status, 1, out)
                self.assertIn(expected + "\n", out)
                self.assertIn(" 1 offences", out)

    def test_a_known_offence_is_shown_but_does_not_fail(self):
        planted = {"image/burner.h": "#pragma once\n#include \"recording/erase.h\"\n"}
        offence = "includes recording/erase.h: image may include only device, image, platform"
        saved = dict(house_check.KNOWN)
        try:
            house_check.KNOWN[("image/burner.h", offence)] = "the move of the session start"
            house_check.KNOWN[("device/gone.h", "includes <windows.h> outside platform/win32, "
                               "frame/com and launcher/")] = "an earlier move"
            status, out = check({**CLEAN, **planted})
            self.assertEqual(status, 0, out)
            self.assertIn("image/burner.h:2: known: " + offence + " (removed by: the move of the session start)", out)
            self.assertIn("device/gone.h: no longer found, drop its mark from KNOWN", out)
            # A second offence in the same tree still fails.
            status, out = check({**CLEAN, **planted, "device/cdb.h": "#include <windows.h>\n"})
            self.assertEqual(status, 1, out)
        finally:
            house_check.KNOWN.clear()
            house_check.KNOWN.update(saved)


if __name__ == "__main__":
    unittest.main()
