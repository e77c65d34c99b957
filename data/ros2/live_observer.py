"""Observer of a running ROS 2 graph for one live verification run.

Joins the graph as the node "vantorel_gate_observer", listens for a fixed
window (on the host's monotonic clock) to /tf, /tf_static, /joint_states,
/odom and /global_costmap/costmap, and writes what it saw into one JSON
object on one line (the observation file):

  {"tf_edges": [[parent, child], ...], "joint_states": {name: position},
   "node_names": [...], "odom_pose": {"x": .., "y": ..} or null,
   "costmap": {"width", "height", "unknown", "free", "lethal", "total"} or null,
   "error": "<type>: <text>" or null}

Usage: python3 live_observer.py [--duration SECONDS] --out FILE

This is the only program of the system that loads the ROS 2 client library;
it runs under the host's python3 (the ROS 2 installation's), imports nothing
of vantorel, and is written and maintained as part of vantorel itself. A run
that fails still writes the file, with "error" set, and exits 0, so the
caller finds the cause in the file; a usage error exits 2 without a file.
Non-finite numbers are written as NaN, Infinity and -Infinity.
"""

import argparse
import json
import math
import time


def main():
    parser = argparse.ArgumentParser(description="Observe a running ROS 2 graph and write what it saw.")
    parser.add_argument("--duration", type=float, default=6.0, help="observation window in seconds")
    parser.add_argument("--out", required=True, help="where the observation file is written")
    args = parser.parse_args()

    result = {
        "tf_edges": [],
        "joint_states": {},
        "node_names": [],
        "odom_pose": None,
        "costmap": None,
        "error": None,
    }
    try:
        import rclpy
        from nav_msgs.msg import OccupancyGrid, Odometry
        from rclpy.node import Node
        from rclpy.qos import DurabilityPolicy, QoSProfile
        from sensor_msgs.msg import JointState
        from tf2_msgs.msg import TFMessage

        rclpy.init()
        try:
            node = Node("vantorel_gate_observer")
            tf_edges = set()
            joint_state = {}
            odom_pose = None
            costmap = None
            # Signed cell bytes as unsigned: 128..255 are the negative
            # (unknown) values, 0..49 free, 50..127 lethal.
            negative_bytes = bytes(range(128, 256))
            lethal_bytes = bytes(range(50, 128))

            def _tf_cb(msg):
                for transform in msg.transforms:
                    tf_edges.add((transform.header.frame_id, transform.child_frame_id))

            def _joint_state_cb(msg):
                joint_state.clear()
                for name, position in zip(msg.name, msg.position):
                    position = float(position)
                    joint_state[name] = position if math.isfinite(position) else float("nan")

            def _odom_cb(msg):
                nonlocal odom_pose
                position = msg.pose.pose.position
                odom_pose = {"x": position.x, "y": position.y}

            def _costmap_cb(msg):
                nonlocal costmap
                cells = msg.data
                if getattr(cells, "typecode", None) == "b":
                    # The client library hands int8 arrays over as array('b'):
                    # count them at C speed, large maps arrive every second.
                    raw = cells.tobytes()
                    non_negative = raw.translate(None, negative_bytes)
                    unknown = len(raw) - len(non_negative)
                    free = len(non_negative.translate(None, lethal_bytes))
                    lethal = len(non_negative) - free
                else:
                    unknown = free = lethal = 0
                    for value in cells:
                        if value < 0:
                            unknown += 1
                        elif value < 50:
                            free += 1
                        else:
                            lethal += 1
                costmap = {
                    "width": int(msg.info.width),
                    "height": int(msg.info.height),
                    "unknown": unknown,
                    "free": free,
                    "lethal": lethal,
                    "total": len(cells),
                }

            static_qos = QoSProfile(depth=20, durability=DurabilityPolicy.TRANSIENT_LOCAL)
            costmap_qos = QoSProfile(depth=1, durability=DurabilityPolicy.TRANSIENT_LOCAL)
            node.create_subscription(TFMessage, "/tf", _tf_cb, 20)
            node.create_subscription(TFMessage, "/tf_static", _tf_cb, static_qos)
            node.create_subscription(JointState, "/joint_states", _joint_state_cb, 20)
            node.create_subscription(Odometry, "/odom", _odom_cb, 10)
            node.create_subscription(OccupancyGrid, "/global_costmap/costmap", _costmap_cb, costmap_qos)

            deadline = time.monotonic() + args.duration
            while time.monotonic() < deadline:
                rclpy.spin_once(node, timeout_sec=0.2)

            result["tf_edges"] = sorted(tf_edges)
            result["joint_states"] = dict(joint_state)
            result["node_names"] = sorted(node.get_node_names())
            result["odom_pose"] = odom_pose
            result["costmap"] = costmap
            node.destroy_node()
        finally:
            rclpy.shutdown()
    except Exception as exc:  # noqa: BLE001 - every ordinary error goes into the file
        result["error"] = f"{type(exc).__name__}: {exc}"

    with open(args.out, "w", encoding="utf-8") as out:
        out.write(json.dumps(result))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
