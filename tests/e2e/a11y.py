"""The program's accessibility tree, read over AT-SPI the way a screen reader reads it."""

import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from harness import StepFailed  # noqa: E402



class Tree:
    def __init__(self, pointer, app_name="lunavo"):
        """`pointer` clicks at screen coordinates (the session's xdotool)."""
        Atspi.init()
        self.pointer = pointer
        self.app_name = app_name

    def app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            child = desktop.get_child_at_index(i)
            if child is not None and child.get_name() == self.app_name:
                return child
        return None

    @staticmethod
    def role(node):
        return node.get_role_name()

    @staticmethod
    def name(node):
        return node.get_name() or ""

    @staticmethod
    def showing(node):
        states = node.get_state_set()
        return states.contains(Atspi.StateType.SHOWING) and not states.contains(Atspi.StateType.DEFUNCT)

    def walk(self, root=None, showing=True):
        """Every node under `root` (the program when None), depth first, in the tree's order."""
        if root is None:
            root = self.app()
            if root is None:
                return
            root.clear_cache()
        stack = [root]
        while stack:
            node = stack.pop()
            try:
                if showing and node is not root and not self.showing(node):
                    continue
                yield node
                count = node.get_child_count()
                children = [node.get_child_at_index(i) for i in range(count)]
            except gi.repository.GLib.Error:
                continue
            stack.extend(child for child in reversed(children) if child is not None)

    def find_all(self, role=None, name=None, contains=None, root=None, timeout=0.0, showing=True, scroll=True):
        """The nodes of `role` whose name is `name` (or contains `contains`); waits up to
        `timeout` seconds for at least one, meanwhile turning the panel's content through
        (what lies outside the panel's view is not shown, so not found)."""
        deadline = time.monotonic() + timeout
        while True:
            found = []
            try:
                for node in self.walk(root, showing):
                    if role is not None and self.role(node) != role:
                        continue
                    text = self.name(node)
                    if name is not None and text != name:
                        continue
                    if contains is not None and contains not in text:
                        continue
                    found.append(node)
            except gi.repository.GLib.Error:
                found = []
            if found or time.monotonic() >= deadline:
                return found
            if scroll:
                try:
                    self._wheel_through_content()
                except gi.repository.GLib.Error:
                    pass  # the content changed under the wheel
            time.sleep(0.15)

    def find(self, role=None, name=None, contains=None, root=None, timeout=20.0):
        found = self.find_all(role, name, contains, root, timeout)
        if not found:
            what = name if name is not None else contains
            raise StepFailed(f"no {role or 'control'} {what!r} in the accessibility tree")
        return found[0]

    def wait_gone(self, role=None, name=None, contains=None, timeout=20.0):
        deadline = time.monotonic() + timeout
        while self.find_all(role, name, contains, scroll=False):
            if time.monotonic() > deadline:
                raise StepFailed(f"{role} {name or contains!r} is still shown")
            time.sleep(0.15)

    def press(self, node):
        """Clicks the control in the middle of where the tree says it is. (Qt Quick's buttons
        report their press action as done without clicking, so the action is not used.)"""
        if not self.showing(node):
            raise StepFailed(f"{self.role(node)} {self.name(node)!r} is not shown")
        self.scroll_into_view(node)
        x, y = self.centre(node)
        self.pointer.click(x, y)

    def _wheel_through_content(self, viewport_name="Panel content"):
        """One turn of the wheel over the panel's content; turns back at either end."""
        viewports = self.find_all("panel", viewport_name, scroll=False)
        if not viewports:
            return
        marker = self._first_child_position(viewports[0])
        vx, vy, vw, vh = self.extents(viewports[0])
        down = getattr(self, "_wheel_down", True)
        self.pointer.scroll(vx + vw / 2, vy + vh / 2, down=down)
        time.sleep(0.1)
        if self._first_child_position(viewports[0]) == marker:
            self._wheel_down = not down

    def _first_child_position(self, node):
        """Where the first thing inside `node` is, shown or not: it moves when the content scrolls."""
        for child in self.walk(node, showing=False):
            if child is not node and self.role(child) != "scroll bar":
                return self.extents(child)[:2]
        return None

    def scroll_into_view(self, node, viewport_name="Panel content"):
        """Turns the mouse wheel over the panel's scrolling content until `node` lies wholly
        inside it; a node outside the scrolling content stays where it is."""
        viewports = self.find_all("panel", viewport_name, scroll=False)
        if not viewports:
            return
        vx, vy, vw, vh = self.extents(viewports[0])
        previous = None
        for _ in range(40):
            x, y, width, height = self.extents(node)
            if y >= vy and y + height <= vy + vh:
                return
            if (x, y) == previous:  # the wheel does not move it
                return
            previous = (x, y)
            self.pointer.scroll(vx + vw / 2, vy + vh / 2, down=y + height > vy + vh)
            time.sleep(0.15)

    def scroll_to_top_of(self, node, viewport_name="Panel content"):
        """Turns the wheel until `node`'s top lies at (or just below) the top of the panel's
        scrolling content, or the content scrolls no further."""
        viewports = self.find_all("panel", viewport_name, scroll=False)
        if not viewports:
            return
        _, vy, _, vh = self.extents(viewports[0])
        previous = None
        for _ in range(40):
            _, y, _, _ = self.extents(node)
            if vy <= y <= vy + vh / 3:
                return
            if y == previous:
                return
            previous = y
            self.scroll_into_view_step(viewports[0], down=y > vy)
            time.sleep(0.15)

    def scroll_into_view_step(self, viewport, down):
        vx, vy, vw, vh = self.extents(viewport)
        self.pointer.scroll(vx + vw / 2, vy + vh / 2, down=down)

    @staticmethod
    def states(node):
        """The node's states as lower-case names: "enabled", "checked", "focused", ..."""
        state_set = node.get_state_set()
        return {state.value_nick for state in state_set.get_states()}

    def focused(self):
        """The control that has the keyboard focus (the window holding it says it is focused
        too: the deepest one), or None."""
        found = None
        for node in self.walk():
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                found = node
        return found

    def maximum(self, node):
        iface = node.get_value_iface()
        return iface.get_maximum_value() if iface else None

    def press_named(self, role, name, timeout=20.0):
        self.press(self.find(role, name, timeout=timeout))

    @staticmethod
    def extents(node):
        """(x, y, width, height) on the screen."""
        box = node.get_extents(Atspi.CoordType.SCREEN)
        return box.x, box.y, box.width, box.height

    def centre(self, node):
        x, y, width, height = self.extents(node)
        return x + width / 2, y + height / 2

    def text(self, node):
        iface = node.get_text_iface()
        if iface is None:
            return self.name(node)
        return iface.get_text(0, iface.get_character_count())

    def value(self, node):
        iface = node.get_value_iface()
        return iface.get_current_value() if iface else None

    def dump(self, root=None, showing=True):
        """The tree as indented lines of role and name, for a failing step's message."""
        lines = []

        def visit(node, depth):
            if showing and depth and not self.showing(node):
                return
            lines.append("  " * depth + f"{self.role(node)} {self.name(node)!r}")
            for i in range(node.get_child_count()):
                child = node.get_child_at_index(i)
                if child is not None:
                    visit(child, depth + 1)
        app = root or self.app()
        if app is not None:
            app.clear_cache()
            visit(app, 0)
        return "\n".join(lines)
