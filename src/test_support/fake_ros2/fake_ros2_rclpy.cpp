// The fake client library: rclpy's init, node, subscriptions, spin_once and
// node-name query over the graph file of ROS_DOMAIN_ID, and the message
// classes of tf2_msgs, sensor_msgs and nav_msgs that an observer reads.

#include "test_support/fake_ros2/fake_ros2_sources.h"

namespace vantorel::test_support::fake_ros2 {

namespace {

// Supplies a small Python package tree as string constants, which client_library_sources() returns
// with their paths. In that Python, init() must run before a Node is built, because the
// constructor checks the process-wide _STATE flag. spin_once() then hands over to the node, which
// picks a due subscription, reads the graph, builds a message and runs the callback in the calling
// thread. Importing rclpy loads node.py at once, so vantorel_fake_graph must be importable too.
constexpr const char* kRclpy = R"PY("""rclpy of the fake graph."""
from . import node, qos  # noqa: F401

_STATE = {'ok': False}


def init(args=None, context=None):
    if _STATE['ok']:
        raise RuntimeError('Failed to init: rcl_init called while already initialized')
    _STATE['ok'] = True


def ok(context=None):
    return _STATE['ok']


def shutdown(context=None):
    if not _STATE['ok']:
        raise RuntimeError('Failed to shutdown: rcl_shutdown already called on the given context')
    _STATE['ok'] = False


def spin_once(node, executor=None, timeout_sec=None):
    node._spin_once(timeout_sec)
)PY";

// Depth and durability don't affect delivery: Node stores the profile but decides latching by
// topic name, so a VOLATILE subscriber to /tf_static still gets its message. Other keyword
// settings are accepted and dropped.
constexpr const char* kQos = R"PY("""rclpy.qos of the fake graph."""
import enum


class DurabilityPolicy(enum.IntEnum):
    SYSTEM_DEFAULT = 0
    TRANSIENT_LOCAL = 1
    VOLATILE = 2


class QoSProfile:
    def __init__(self, depth=10, durability=DurabilityPolicy.VOLATILE, **kwargs):
        self.depth = depth
        self.durability = durability
)PY";

// _next_message moves a due subscription 0.1 s on before building anything, so a topic without
// data, or with a differently named message class, is retried next period instead of in a busy
// loop. A latched topic counts as delivered only once a message matched; its next turn sets due to
// infinity. If /tf and /tf_static both have data, the first two spins deliver one each, and later
// ones only /tf. A spin runs at most one callback; a timeout of 0 makes a single pass, and None
// waits up to 1e9 s.
constexpr const char* kNode = R"PY("""rclpy.node of the fake graph: messages come from the graph file of
ROS_DOMAIN_ID, each topic at 10 Hz, the latched ones (/tf_static, the
costmap) once per subscription."""
import time

import vantorel_fake_graph as fg

PERIOD = 0.1
LATCHED = ('/tf_static', '/global_costmap/costmap')


def _tf_message(graph, static):
    from tf2_msgs.msg import TFMessage
    from geometry_msgs.msg import TransformStamped
    edges = [e for e in graph.get('tf', []) if bool(e.get('static')) == static]
    if not edges:
        return None
    msg = TFMessage()
    for edge in edges:
        t = TransformStamped()
        t.header.frame_id = edge['parent']
        t.child_frame_id = edge['child']
        msg.transforms.append(t)
    return msg


def _joint_states(graph):
    states = graph.get('joint_states')
    if not states:
        return None
    from sensor_msgs.msg import JointState
    msg = JointState()
    msg.name = list(states['name'])
    msg.position = [float(p) for p in states['position']]
    return msg


def _odometry(graph):
    pose = graph.get('odom')
    if not pose:
        return None
    from nav_msgs.msg import Odometry
    msg = Odometry()
    msg.pose.pose.position.x = float(pose['x'])
    msg.pose.pose.position.y = float(pose['y'])
    return msg


def _costmap(graph):
    grid = graph.get('costmap')
    if not grid:
        return None
    from nav_msgs.msg import OccupancyGrid
    msg = OccupancyGrid()
    msg.info.width = int(grid['width'])
    msg.info.height = int(grid['height'])
    msg.data = list(grid['data'])
    return msg


MESSAGES = {
    '/tf': lambda g: _tf_message(g, False),
    '/tf_static': lambda g: _tf_message(g, True),
    '/joint_states': _joint_states,
    '/odom': _odometry,
    '/global_costmap/costmap': _costmap,
}


class Subscription:
    def __init__(self, msg_type, topic, callback, qos_profile):
        self.msg_type, self.topic, self.callback, self.qos_profile = msg_type, topic, callback, qos_profile
        self.due = time.monotonic()
        self.delivered = False


class Node:
    def __init__(self, node_name, **kwargs):
        import rclpy
        if not rclpy.ok():
            raise RuntimeError('rclpy.init() has not been called')
        self._name = node_name
        self._subscriptions = []

    def get_name(self):
        return self._name

    def create_subscription(self, msg_type, topic, callback, qos_profile, **kwargs):
        sub = Subscription(msg_type, topic, callback, qos_profile)
        self._subscriptions.append(sub)
        return sub

    def get_node_names(self):
        graph = fg.read_graph() or {}
        return [n.rsplit('/', 1)[-1] for n in graph.get('nodes', [])] + [self._name]

    def destroy_node(self):
        self._subscriptions = []

    def _next_message(self, now):
        for sub in sorted(self._subscriptions, key=lambda s: s.due):
            if sub.due > now:
                return None, None
            sub.due = now + PERIOD
            if sub.topic in LATCHED and sub.delivered:
                sub.due = float('inf')
                continue
            make = MESSAGES.get(sub.topic)
            msg = make(fg.read_graph() or {}) if make else None
            if msg is not None and type(msg).__name__ == getattr(sub.msg_type, '__name__', None):
                sub.delivered = True
                return sub, msg
        return None, None

    def _spin_once(self, timeout_sec):
        deadline = time.monotonic() + (timeout_sec if timeout_sec is not None else 1e9)
        while True:
            now = time.monotonic()
            sub, msg = self._next_message(now)
            if sub is not None:
                sub.callback(msg)
                return
            if now >= deadline:
                return
            due = min([s.due for s in self._subscriptions] + [deadline])
            time.sleep(max(0.0, min(due, deadline) - now))
)PY";

// Constructors build their own nested objects, so filling one message can't alter another. The
// rotation defaults to identity (w = 1), and /tf edges keep it with zero translation, since
// _tf_message fills in only the two frame names.
constexpr const char* kGeometryMsgs = R"PY("""geometry_msgs.msg of the fake graph."""


class Point:
    def __init__(self):
        self.x, self.y, self.z = 0.0, 0.0, 0.0


class Quaternion:
    def __init__(self):
        self.x, self.y, self.z, self.w = 0.0, 0.0, 0.0, 1.0


class Pose:
    def __init__(self):
        self.position, self.orientation = Point(), Quaternion()


class PoseWithCovariance:
    def __init__(self):
        self.pose, self.covariance = Pose(), [0.0] * 36


class Vector3:
    def __init__(self):
        self.x, self.y, self.z = 0.0, 0.0, 0.0


class Transform:
    def __init__(self):
        self.translation, self.rotation = Vector3(), Quaternion()


class Header:
    def __init__(self):
        self.frame_id = ''


class TransformStamped:
    def __init__(self):
        self.header, self.child_frame_id, self.transform = Header(), '', Transform()
)PY";

// Node compares class names as strings, so a /tf subscription whose type isn't called TFMessage
// gets no callback. An empty transforms list is not delivered either: without matching edges
// _tf_message returns None.
constexpr const char* kTf2Msgs = R"PY("""tf2_msgs.msg of the fake graph."""


class TFMessage:
    def __init__(self):
        self.transforms = []
)PY";

// name[i] and position[i] pair up by index, and _joint_states copies them without comparing
// lengths, so the graph file must keep them equal. velocity and effort stay empty.
constexpr const char* kSensorMsgs = R"PY("""sensor_msgs.msg of the fake graph."""
from geometry_msgs.msg import Header


class JointState:
    def __init__(self):
        self.header = Header()
        self.name, self.position, self.velocity, self.effort = [], [], [], []
)PY";

// _costmap sets only width, height and data, so resolution and origin keep these defaults. The
// length of data isn't checked against the size: a 4 by 3 grid needs 12 entries in the graph file.
constexpr const char* kNavMsgs = R"PY("""nav_msgs.msg of the fake graph."""
from geometry_msgs.msg import Header, Pose, PoseWithCovariance


class Odometry:
    def __init__(self):
        self.header, self.child_frame_id, self.pose = Header(), '', PoseWithCovariance()


class MapMetaData:
    def __init__(self):
        self.resolution, self.width, self.height, self.origin = 0.05, 0, 0, Pose()


class OccupancyGrid:
    def __init__(self):
        self.header, self.info, self.data = Header(), MapMetaData(), []
)PY";

}  // namespace

// Paths fix the import names: kNode's import from tf2_msgs.msg resolves to python/tf2_msgs/msg.py,
// so renaming an entry breaks its importers. The makers import message modules only when their
// topic has data, so such a break shows up late.
std::vector<SourceFile> client_library_sources() {
  return {{"python/rclpy/__init__.py", kRclpy, false},
          {"python/rclpy/qos.py", kQos, false},
          {"python/rclpy/node.py", kNode, false},
          {"python/geometry_msgs/__init__.py", "", false},
          {"python/geometry_msgs/msg.py", kGeometryMsgs, false},
          {"python/tf2_msgs/__init__.py", "", false},
          {"python/tf2_msgs/msg.py", kTf2Msgs, false},
          {"python/sensor_msgs/__init__.py", "", false},
          {"python/sensor_msgs/msg.py", kSensorMsgs, false},
          {"python/nav_msgs/__init__.py", "", false},
          {"python/nav_msgs/msg.py", kNavMsgs, false}};
}

}  // namespace vantorel::test_support::fake_ros2
