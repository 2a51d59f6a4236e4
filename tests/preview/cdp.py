# SPDX-License-Identifier: MIT
"""A headless Chromium driven over the DevTools protocol, for the preview page's tests.

Debian's chromium and python3-websockets; nothing is downloaded. Chromium runs with a fresh
profile and without any network service of its own (no updates, sync or field trials).
"""
import asyncio
import base64
import json
import os
import re
import shutil
import subprocess
import tempfile
import urllib.request

import websockets


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """One Chromium with one page, its protocol session open."""

    def __init__(self, url, width=1400, height=900):
        self.url = url
        self.size = (width, height)
        self.profile = tempfile.mkdtemp(prefix="vadozadi-chromium-")
        self.process = None
        self.ws = None
        self.next_id = 0
        self.events = []

    async def __aenter__(self):
        args = [find_chromium(), "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + self.profile,
                "--remote-debugging-port=0", "--window-size=%d,%d" % self.size]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        args.append(self.url)
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        port = await asyncio.wait_for(asyncio.to_thread(self._debugging_port), 30)
        page = await asyncio.to_thread(self._page_socket, port)
        self.ws = await websockets.connect(page, max_size=64 << 20)
        await self.call("Page.enable")
        await self.call("Runtime.enable")
        return self

    def _debugging_port(self):
        for line in self.process.stderr:
            match = re.search(r"DevTools listening on ws://[^:]+:(\d+)/", line)
            if match:
                return int(match.group(1))
        raise RuntimeError("chromium ended without a DevTools address")

    def _page_socket(self, port):
        for _ in range(100):
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port) as answer:
                for target in json.load(answer):
                    if target.get("type") == "page":
                        return target["webSocketDebuggerUrl"]
        raise RuntimeError("chromium shows no page")

    async def __aexit__(self, *exc):
        if self.ws:
            await self.ws.close()
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    async def call(self, method, **params):
        self.next_id += 1
        mine = self.next_id
        await self.ws.send(json.dumps({"id": mine, "method": method, "params": params}))
        while True:
            message = json.loads(await self.ws.recv())
            if message.get("id") == mine:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    async def evaluate(self, expression):
        """The value of a JavaScript expression (promises awaited)."""
        result = await self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                                 returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("page script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")

    async def wait_for(self, expression, timeout=30):
        loop = asyncio.get_running_loop()
        end = loop.time() + timeout
        # Until the page has loaded, the expression may read what is not there yet.
        guarded = "(() => { try { return %s; } catch (e) { return false; } })()" % expression
        while not await self.evaluate(guarded):
            if loop.time() > end:
                raise TimeoutError("the page never had " + expression)
            await asyncio.sleep(0.02)

    async def centre(self, selector):
        box = await self.evaluate(
            "(() => { const r = document.querySelector(%s).getBoundingClientRect();"
            " return [r.left + r.width / 2, r.top + r.height / 2, r.width, r.height]; })()"
            % json.dumps(selector))
        return box

    async def mouse(self, kind, x, y, buttons=1):
        await self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                        buttons=buttons, clickCount=1)

    async def drag(self, start, end, steps=12):
        """Presses at start, moves in steps to end, releases: a person's drag."""
        await self.mouse("mouseMoved", *start, buttons=0)
        await self.mouse("mousePressed", *start)
        for i in range(1, steps + 1):
            t = i / steps
            await self.mouse("mouseMoved", start[0] + (end[0] - start[0]) * t,
                             start[1] + (end[1] - start[1]) * t)
            await asyncio.sleep(0.01)
        await self.mouse("mouseReleased", *end, buttons=0)

    async def click(self, selector):
        await self.evaluate("document.querySelector(%s).scrollIntoView({block: 'center'})"
                            % json.dumps(selector))
        x, y, _, _ = await self.centre(selector)
        await self.mouse("mouseMoved", x, y, buttons=0)
        await self.mouse("mousePressed", x, y)
        await self.mouse("mouseReleased", x, y, buttons=0)

    async def key(self, key, code, key_code):
        for kind in ("rawKeyDown", "keyUp"):
            await self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                            windowsVirtualKeyCode=key_code)

    async def screenshot(self, path):
        shot = await self.call("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    async def blob_bytes(self, expression):
        """The bytes of a Blob the page holds."""
        data = await self.evaluate(
            "(async () => { const b = await (%s).arrayBuffer();"
            " let s = ''; const u = new Uint8Array(b);"
            " for (let i = 0; i < u.length; i += 32768)"
            "   s += String.fromCharCode.apply(null, u.subarray(i, i + 32768));"
            " return btoa(s); })()" % expression)
        return base64.b64decode(data)
