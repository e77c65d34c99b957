// The command-line side of the fake graph: `ros2` and the simulators'
// version answers, as Python and shell texts installed by the underlay.

#include "test_support/fake_ros2/fake_ros2_sources.h"

namespace vantorel::test_support::fake_ros2 {

namespace {

// The graph file of one domain, shared by `ros2` and the fake rclpy.
constexpr const char* kGraphModule = R"PY("""The fake ROS 2 graph: one JSON file per ROS_DOMAIN_ID in the state folder."""
import json
import os
import tempfile
import time


def state_dir():
    folder = os.environ.get('VANTOREL_FAKE_ROS2_STATE', '')
    if not folder:
        folder = os.path.join(tempfile.gettempdir(), 'vantorel-fake-ros2-%d' % os.getuid())
    return folder


def domain():
    return os.environ.get('ROS_DOMAIN_ID', '').strip() or '0'


def graph_path(dom=None):
    return os.path.join(state_dir(), 'graphs', 'domain_%s.json' % (dom or domain()))


def starting_path(dom=None):
    return graph_path(dom)[:-len('.json')] + '.starting'


def mark_starting(dom=None):
    os.makedirs(os.path.dirname(graph_path(dom)), exist_ok=True)
    open(starting_path(dom), 'w').close()


def clear_starting(dom=None):
    try:
        os.remove(starting_path(dom))
    except OSError:
        pass


def read_graph(dom=None, wait=False):
    """The graph, or None. With `wait`, a launch of the domain that is still
    reading its launch files is waited for (at most 30 s), as a discovery
    daemon would find its nodes once they are up."""
    deadline = time.monotonic() + 30.0
    while wait and os.path.exists(starting_path(dom)) and time.monotonic() < deadline:
        time.sleep(0.02)
    try:
        with open(graph_path(dom), encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def write_graph(graph, dom=None):
    path = graph_path(dom)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = '%s.%d.tmp' % (path, os.getpid())
    with open(tmp, 'w', encoding='utf-8') as f:
        json.dump(graph, f)
    os.replace(tmp, path)


def remove_graph(dom=None):
    try:
        os.remove(graph_path(dom))
    except OSError:
        pass


def knobs():
    try:
        with open(os.path.join(state_dir(), 'knobs.json'), encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def find_prefix(package):
    for prefix in os.environ.get('AMENT_PREFIX_PATH', '').split(':'):
        marker = os.path.join(prefix, 'share', 'ament_index', 'resource_index', 'packages', package)
        if prefix and os.path.isfile(marker):
            return prefix
    return None
)PY";

constexpr const char* kRos2 = R"PY(#!/usr/bin/python3
"""ros2 of the fake graph: launch, node list, control list_controllers,
bag record and pkg prefix."""
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

PREFIX = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(PREFIX, SITE))
import vantorel_fake_graph as fg  # noqa: E402

SHARE = os.path.join(PREFIX, 'share', 'vantorel_fake_ros2')
GREEN, YELLOW, RED, RESET = '\033[32m', '\033[33m', '\033[31m', '\033[0m'
# Nodes that do their work and end: never part of a listing.
TRANSIENT = {'spawner', 'create', 'spawn_entity.py', 'xacro', 'unspawner'}
NAV_EXECUTABLES = {'planner_server', 'controller_server', 'bt_navigator'}
SLAM_EXECUTABLES = {'async_slam_toolbox_node', 'sync_slam_toolbox_node', 'localization_slam_toolbox_node'}
LIFETIME_S = 1800.0
DRIVE_WORDS = ('diff', 'drive', 'ackermann', 'steering', 'omni', 'mecanum', 'tricycle')


def log(level, who, text, colour):
    sys.stdout.write('%s[%s] [%s]: %s%s\r\n' % (colour, level, who, text, RESET if colour else ''))
    sys.stdout.flush()


def all_actions(node, out):
    if isinstance(node, list):
        for item in node:
            all_actions(item, out)
    elif isinstance(node, dict):
        if 'type' in node and 'id' in node:
            out.append(node)
        for key, item in node.items():
            if key != 'type':
                all_actions(item, out)
    return out


def text(value):
    return value if isinstance(value, str) else None


def find_launch_file(share, name):
    found = []
    for root, _dirs, files in os.walk(share):
        if name in files:
            found.append(os.path.join(root, name))
    return sorted(found)[0] if found else None


def robot_description(actions):
    for action in actions:
        if action.get('type') != 'Node' or action.get('executable') != 'robot_state_publisher':
            continue
        for params in action.get('parameters') or []:
            if isinstance(params, dict) and isinstance(params.get('robot_description'), str):
                return params['robot_description']
    return None


def urdf_joints(urdf):
    joints = []
    if not urdf:
        return joints
    root = ET.fromstring(urdf)
    for joint in root.iter('joint'):
        parent, child = joint.find('parent'), joint.find('child')
        if parent is None or child is None or joint.get('type') is None:
            continue
        joints.append((joint.get('name'), joint.get('type'), parent.get('link'), child.get('link')))
    return joints


def urdf_refusal(urdf):
    """What urdfdom, robot_state_publisher's parser, refuses in the robot
    description (its own words), or None: XML it cannot read, a joint whose
    parent or child link does not exist, no root link or a second one."""
    try:
        root = ET.fromstring(urdf)
    except ET.ParseError as e:
        return 'Error document empty or malformed: %s' % e
    links = [link.get('name') for link in root.findall('link')]
    children = set()
    for joint in root.findall('joint'):
        for end in ('parent', 'child'):
            element = joint.find(end)
            name = element.get('link') if element is not None else None
            if name not in links:
                return 'Failed to build tree: %s link [%s] of joint [%s] not found.  This is not valid according ' \
                    'to the URDF spec. Every link you refer to from a joint needs to be explicitly defined in the ' \
                    'robot description.' % (end, name, joint.get('name'))
        children.add(joint.find('child').get('link'))
    roots = [link for link in links if link not in children]
    if len(roots) > 1:
        return 'Failed to find root link: Two root links found: [%s] and [%s]' % (roots[0], roots[1])
    if not roots:
        return 'Failed to find root link: No root link found. The robot xml is not a valid tree.'
    return None


def ros2_control_joints(urdf):
    """The joints the robot's ros2_control block gives interfaces to; every
    joint of the description when it has no such block."""
    root = ET.fromstring(urdf)
    blocks = root.findall('ros2_control')
    if not blocks:
        return {name for name, _t, _p, _c in urdf_joints(urdf)}
    return {j.get('name') for block in blocks for j in block.findall('joint')}


def controller_config(urdf):
    """Controller name to (type, joints it commands), from the parameter
    files the robot's ros2_control plugin is given."""
    config = {}
    if not urdf:
        return config
    import yaml
    for element in ET.fromstring(urdf).iter('parameters'):
        try:
            with open((element.text or '').strip(), encoding='utf-8') as f:
                doc = yaml.safe_load(f) or {}
        except (OSError, ValueError, yaml.YAMLError):
            continue
        manager = (doc.get('controller_manager') or {}).get('ros__parameters') or {}
        for name, entry in manager.items():
            if not isinstance(entry, dict) or not isinstance(entry.get('type'), str):
                continue
            params = (doc.get(name) or {}).get('ros__parameters') or {}
            joints = []
            for key, value in params.items():
                if key == 'joints' or key.endswith('_wheel_names') or key.endswith('_wheels_names'):
                    joints += [value] if isinstance(value, str) else [v for v in (value or []) if isinstance(v, str)]
            config[name] = (entry['type'], joints)
    return config


def spawned_controllers(actions):
    names = []
    for action in actions:
        if action.get('type') != 'Node' or action.get('executable') != 'spawner':
            continue
        for arg in action.get('arguments') or []:
            if not isinstance(arg, str) or arg.startswith('-'):
                break
            names.append(arg)
    return names


def node_names(actions, controllers):
    names = set()
    for action in actions:
        if action.get('type') != 'Node':
            continue
        executable = text(action.get('executable'))
        if not executable or executable in TRANSIENT:
            continue
        name = text(action.get('name')) or executable
        namespace = (text(action.get('namespace')) or '').strip('/')
        names.add('/' + '/'.join(p for p in (namespace, name) if p))
    if controllers:
        names.add('/controller_manager')
    return sorted(names)


def yaml_frames(node, out):
    """Every frame a parameter file names (a *_frame, *_frame_id or frame_id text)."""
    if isinstance(node, dict):
        for key, item in node.items():
            key = str(key)
            if isinstance(item, str) and item and (key == 'frame_id' or key.endswith('_frame') or
                                                   key.endswith('_frame_id')):
                out.append((key, item))
            yaml_frames(item, out)
    elif isinstance(node, list):
        for item in node:
            yaml_frames(item, out)
    return out


def nav2_frames(actions):
    """The frames Nav2's parameter file names, read as its servers would."""
    import yaml
    for action in actions:
        if action.get('type') != 'DeclareLaunchArgument':
            continue
        args = action.get('args') or []
        name = args[0] if args else action.get('name')
        path = action.get('default_value')
        if name == 'params_file' and isinstance(path, str) and path.endswith('nav2_params.yaml') and \
                os.path.isfile(path):
            with open(path, encoding='utf-8') as f:
                return yaml_frames(yaml.safe_load(f) or {}, [])
    return []


def controllers_of(actions, urdf, knobs, errors):
    config = controller_config(urdf)
    available = ros2_control_joints(urdf) if urdf else set()
    controllers = []
    for name in spawned_controllers(actions):
        kind, joints = config.get(name, ('unknown/Controller', []))
        missing = [j for j in joints if j not in available]
        if missing:
            errors.append(('controller_manager', "Can't activate controller '%s': command interfaces of joint(s) "
                           '%s do not exist' % (name, ', '.join(missing))))
        inactive = bool(missing) or knobs.get('inactive_controller') in ('*', name)
        controllers.append({'name': name, 'type': kind, 'state': 'inactive' if inactive else 'active'})
    return controllers


def build_graph(actions, knobs):
    urdf = robot_description(actions)
    errors = []
    refusal = urdf_refusal(urdf) if urdf else None
    if refusal:
        # robot_state_publisher cannot build its model: it dies, nothing is
        # spawned, so no controller manager comes up either.
        errors.append(('robot_state_publisher', refusal))
        errors.append(('robot_state_publisher-1', 'process has died [pid %d, exit code 1]' % os.getpid()))
        urdf = None
    joints = urdf_joints(urdf)
    controllers = controllers_of(actions, urdf, knobs, errors) if urdf or not refusal else []
    children = {child for _n, _t, _p, child in joints}
    roots = [parent for _n, _t, parent, _c in joints if parent not in children]
    drives = any(any(w in (c['name'] + c['type']).lower() for w in DRIVE_WORDS) for c in controllers)
    tf = [{'parent': p, 'child': c, 'static': t == 'fixed'} for _n, t, p, c in joints]
    if drives and roots:
        tf.append({'parent': 'odom', 'child': roots[0], 'static': False})
    if any(a.get('type') == 'Node' and a.get('executable') in SLAM_EXECUTABLES for a in actions) and drives:
        tf.append({'parent': 'map', 'child': 'odom', 'static': False})
    missing = knobs.get('missing_frame') or ''
    tf = [edge for edge in tf if edge['child'] != missing]
    names, positions = [], []
    for name, kind, _p, _c in joints:
        if kind in ('fixed', 'floating', 'planar'):
            continue
        names.append(name)
        nan = knobs.get('nan_joint') in ('*', name)
        positions.append(float('nan') if nan else 0.0)
    pose = knobs.get('odom_pose') or [0.0, 0.0]
    costmap = None
    if any(a.get('type') == 'Node' and a.get('executable') in NAV_EXECUTABLES for a in actions):
        frames = {e['parent'] for e in tf} | {e['child'] for e in tf}
        absent = [(key, frame) for key, frame in nav2_frames(actions) if frame not in frames]
        for key, frame in absent:
            errors.append(('global_costmap.global_costmap', 'Timed out waiting for transform to frame "%s" (%s), '
                           'tf error: Invalid frame ID "%s" passed to canTransform - frame does not exist'
                           % (frame, key, frame)))
        if absent:
            errors.append(('lifecycle_manager_navigation', 'Failed to bring up all requested nodes. Aborting '
                           'bringup.'))
        else:
            # A 10 x 10 grid: one row unknown, one row lethal, the rest free.
            costmap = {'width': 10, 'height': 10, 'data': [-1] * 10 + [0] * 80 + [100] * 10}
    nodes = [n for n in node_names(actions, controllers) if n != knobs.get('missing_node')]
    if refusal:
        nodes = [n for n in nodes if n != '/robot_state_publisher']
    unlisted = knobs.get('unlisted_controller')
    return {
        'pid': os.getpid(),
        'nodes': nodes,
        'controllers': [c for c in controllers if unlisted not in ('*', c['name'])],
        'tf': tf,
        'joint_states': {'name': names, 'position': positions} if names else None,
        'odom': {'x': float(pose[0]), 'y': float(pose[1])} if drives else None,
        'costmap': costmap,
        'errors': [list(e) for e in errors],
    }


def run_stubs(launch_file, configurations):
    with tempfile.TemporaryDirectory(prefix='fake-ros2-launch-') as tmp:
        config = {'path': os.environ.get('PATH', ''), 'env': {}, 'configurations': configurations,
                  'ament_prefix_path': os.environ.get('AMENT_PREFIX_PATH', ''),
                  'unfollowed': ['moveit', 'gazebo_ros']}
        config_file = os.path.join(tmp, 'config.json')
        out_file = os.path.join(tmp, 'out.json')
        with open(config_file, 'w', encoding='utf-8') as f:
            json.dump(config, f)
        done = subprocess.run([sys.executable, os.path.join(SHARE, 'launch_stubs.py'), launch_file, config_file,
                               out_file], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0 or not os.path.isfile(out_file):
            return None, done.stdout or 'the launch file could not be run'
        with open(out_file, encoding='utf-8') as f:
            result = json.load(f)
    return result.get('description'), result.get('error')


def wait_for_interrupt(deadline=None):
    """Runs until SIGINT or SIGTERM (True), the deadline (False) or the state
    folder's removal (None: the test that owned this graph is gone)."""
    stop = []
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    while not stop:
        if deadline is not None and time.monotonic() >= deadline:
            return False
        if not os.path.isdir(fg.state_dir()):
            return None
        time.sleep(0.05)
    return True


def launch(args):
    fg.mark_starting()
    try:
        return start_launch(args)
    finally:
        fg.clear_starting()


def start_launch(args):
    if len(args) < 2:
        sys.stderr.write('usage: ros2 launch <package> <launch file> [name:=value ...]\n')
        return 2
    package, file_name = args[0], args[1]
    configurations = dict(a.split(':=', 1) for a in args[2:] if ':=' in a)
    started = time.monotonic()
    knobs = fg.knobs()
    prefix = fg.find_prefix(package)
    if prefix is None:
        sys.stderr.write("Package '%s' not found: \"package '%s' not found, searching: [%s]\"\n"
                         % (package, package, os.environ.get('AMENT_PREFIX_PATH', '')))
        return 1
    launch_file = find_launch_file(os.path.join(prefix, 'share', package), file_name)
    if launch_file is None:
        sys.stderr.write("file '%s' was not found in the share directory of package '%s'\n" % (file_name, package))
        return 1
    log('INFO', 'launch', 'All log files can be found below ' + os.path.join(fg.state_dir(), 'log'), '')
    description, error = run_stubs(launch_file, configurations)
    if error:
        for line in error.splitlines():
            log('ERROR', 'launch', line, RED)
        return 1
    graph = build_graph(all_actions(description, []), knobs)
    for i, action in enumerate(a for a in all_actions(description, []) if a.get('type') == 'Node'):
        executable = text(action.get('executable')) or 'node'
        log('INFO', '%s-%d' % (executable, i + 1), 'process started with pid [%d]' % (os.getpid() + i + 1), '')
    fg.write_graph(graph)
    fg.clear_starting()
    for controller in graph['controllers']:
        if controller['state'] == 'active':
            log('INFO', 'spawner_' + controller['name'], 'Configured and activated ' + controller['name'], GREEN)
    for who, line in graph['errors']:
        log('ERROR', who, line, RED)
    if knobs.get('error_line'):
        who = 'controller_manager' if '/controller_manager' in graph['nodes'] else 'launch'
        log('ERROR', who, knobs['error_line'], RED)
    die_after = knobs.get('die_after_s')
    # A launch nobody stops (its test crashed) ends by itself after a while.
    lifetime = LIFETIME_S if die_after is None else float(die_after)
    ended = wait_for_interrupt(started + lifetime)
    fg.remove_graph()
    if ended is False and die_after is not None:
        log('ERROR', 'robot_state_publisher-1', 'process has died [pid %d, exit code 1]' % os.getpid(), RED)
        return 1
    if ended:
        log('WARNING', 'launch', 'user interrupted with ctrl-c (SIGINT)', YELLOW)
    return 0


def node(args):
    if args[:1] != ['list']:
        sys.stderr.write('usage: ros2 node list\n')
        return 2
    graph = fg.read_graph(wait=True) or {}
    for name in graph.get('nodes', []):
        print(name)
    return 0


def control(args):
    if args[:1] != ['list_controllers']:
        sys.stderr.write('usage: ros2 control list_controllers\n')
        return 2
    graph = fg.read_graph(wait=True)
    if not graph or '/controller_manager' not in graph.get('nodes', []):
        sys.stderr.write('Could not contact service /controller_manager/list_controllers\n')
        return 1
    for c in graph['controllers']:
        colour = '\033[92m' if c['state'] == 'active' else '\033[93m'
        print('%s[%s] %s%s%s' % (c['name'], c['type'], colour, c['state'], RESET))
    return 0


def bag(args):
    if args[:1] != ['record'] or '-o' not in args or args.index('-o') + 1 >= len(args):
        sys.stderr.write('usage: ros2 bag record -a -o <folder>\n')
        return 2
    out = args[args.index('-o') + 1]
    if os.path.exists(out):
        sys.stderr.write("[ERROR] [ros2bag]: Output folder '%s' already exists.\n" % out)
        return 1
    os.makedirs(out)
    graph = fg.read_graph() or {}
    topics = ['/tf', '/tf_static'] + (['/joint_states'] if graph.get('joint_states') else []) + \
        (['/odom'] if graph.get('odom') else [])
    with open(os.path.join(out, 'metadata.yaml'), 'w', encoding='utf-8') as f:
        f.write('rosbag2_bagfile_information:\n  storage_identifier: sqlite3\n  topics_with_message_count:\n')
        for topic in topics:
            f.write('    - topic_metadata:\n        name: %s\n' % topic)
    open(os.path.join(out, os.path.basename(out.rstrip('/')) + '_0.db3'), 'wb').close()
    wait_for_interrupt()
    return 0


def pkg(args):
    if len(args) != 2 or args[0] != 'prefix':
        sys.stderr.write('usage: ros2 pkg prefix <package>\n')
        return 2
    prefix = fg.find_prefix(args[1])
    if prefix is None:
        sys.stderr.write('Package not found\n')
        return 1
    print(prefix)
    return 0


COMMANDS = {'launch': launch, 'node': node, 'control': control, 'bag': bag, 'pkg': pkg}


def main(argv):
    if not argv or argv[0] not in COMMANDS:
        sys.stderr.write('usage: ros2 {%s} ...\n' % ','.join(sorted(COMMANDS)))
        return 2
    return COMMANDS[argv[0]](argv[1:])


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
)PY";

// A simulator command of the fake graph: it answers its version query.
std::string simulator_script(const std::string& command, const std::string& subcommand, const std::string& version) {
  return "#!/bin/sh\n"
         "if [ \"$1\" = \"" + subcommand + "\" ] && [ \"$2\" = \"--version\" ]; then\n"
         "  echo \"" + version + "\"\n"
         "  exit 0\n"
         "fi\n"
         "echo \"" + command + " (fake graph): $*\" >&2\n"
         "exit 0\n";
}

}  // namespace

std::vector<SourceFile> cli_sources(const std::string& site) {
  std::string ros2 = kRos2;
  const std::string marker = "os.path.join(PREFIX, SITE)";
  ros2.replace(ros2.find(marker), marker.size(), "os.path.join(PREFIX, '" + site + "')");
  return {{"bin/ros2", ros2, true}, {"bin/gz", simulator_script("gz", "sim", "Gazebo Sim, version 8.6.0"), true},
          {"bin/ign", simulator_script("ign", "gazebo", "Ignition Gazebo, version 6.16.0"), true},
          {"python/vantorel_fake_graph.py", kGraphModule, false}};
}

}  // namespace vantorel::test_support::fake_ros2
