"""The library loaded from Python through ctypes, as a script host would load it."""

import ctypes
import json
import sys
import unittest

LIBRARY_PATH = None


class MozillaLibraryFromCtypes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = ctypes.CDLL(LIBRARY_PATH)
        cls.lib.OdmnlJsonRpcInvocation.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
        cls.lib.OdmnlJsonRpcInvocation.restype = None
        cls.lib.OdmnlReleaseResponse.argtypes = [ctypes.c_void_p]
        cls.lib.OdmnlReleaseResponse.restype = None

    def call(self, request):
        block = ctypes.c_void_p(1)
        self.lib.OdmnlJsonRpcInvocation(request, ctypes.byref(block))
        self.assertIsNotNone(block.value)
        self.assertNotEqual(block.value, 1)
        text = ctypes.string_at(block.value).decode("utf-8")
        self.lib.OdmnlReleaseResponse(block)
        return json.loads(text)

    def test_answers_arrive_as_response_texts(self):
        cases = [
            (None, -32700, None),
            (b"", -32700, None),
            (b"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"Nobody.Ping\",\"params\":[]}", -32601, 3),
            (b"{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"BrowserSupport.IsDriveBusy\",\"params\":[1,2]}",
             -32602, "x"),
        ]
        for request, code, request_id in cases:
            with self.subTest(request=request):
                answer = self.call(request)
                self.assertEqual(answer["error"]["code"], code)
                self.assertEqual(answer["id"], request_id)
                self.assertEqual(answer["jsonrpc"], "2.0")

    def test_null_arguments_are_harmless(self):
        self.lib.OdmnlJsonRpcInvocation(b"{}", None)
        self.lib.OdmnlReleaseResponse(None)

    def test_only_the_two_exports_are_found(self):
        for hidden in ("OdmnlJsonRpcInvocationImpl", "_ZN3opl10RetCodeFull4DumpEv", "main"):
            with self.subTest(name=hidden):
                self.assertFalse(hasattr(self.lib, hidden))


if __name__ == "__main__":
    LIBRARY_PATH = sys.argv.pop(1)
    unittest.main()
