#include "test_support/ros2_launch_stubs.h"

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::test_support {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStubs = R"PY(import json, os, sys, traceback, types

config = json.load(open(sys.argv[2], encoding='utf-8'))
os.environ['PATH'] = config['path']
os.environ.update(config['env'])
counter = [0]


def module(name, **attrs):
    m = types.ModuleType(name)
    m.__dict__.update(attrs)
    sys.modules[name] = m
    if '.' in name:
        parent, child = name.rsplit('.', 1)
        setattr(sys.modules[parent], child, m)
    return m


class PackageNotFoundError(KeyError):
    pass


def get_package_share_directory(name):
    for prefix in config['ament_prefix_path'].split(':'):
        if prefix and os.path.isfile(os.path.join(prefix, 'share', 'ament_index', 'resource_index', 'packages', name)):
            return os.path.join(prefix, 'share', name)
    raise PackageNotFoundError("package '%s' not found" % name)


class Context:
    def __init__(self, configurations):
        self.launch_configurations = dict(configurations)


class Recorded:
    def __init__(self, *args, **kwargs):
        counter[0] += 1
        self.id = counter[0]
        self.args = list(args)
        self.kwargs = kwargs

    def describe(self):
        out = {'type': type(self).__name__, 'id': self.id}
        if self.args:
            out['args'] = [value(a) for a in self.args]
        for k, v in self.kwargs.items():
            if k == 'target_action':
                out[k] = {'ref': v.id}
            else:
                out[k] = value(v)
        return out


class LaunchConfiguration(Recorded):
    def __init__(self, variable_name, default=None):
        Recorded.__init__(self, variable_name, default=default)
        self.name = variable_name
        self.default = default

    def perform(self, context):
        return context.launch_configurations.get(self.name, self.default)

    def describe(self):
        return {'type': 'LaunchConfiguration', 'name': self.name, 'default': self.default}


class PythonLaunchDescriptionSource(Recorded):
    def __init__(self, launch_file_path):
        Recorded.__init__(self, launch_file_path)
        self.path = launch_file_path


class IncludeLaunchDescription(Recorded):
    def describe(self):
        out = Recorded.describe(self)
        source = self.args[0] if self.args else self.kwargs.get('launch_description_source')
        path = getattr(source, 'path', None)
        if isinstance(path, str) and path.endswith('.py') and os.path.isfile(path) and \
                not any(u in path for u in config['unfollowed']):
            out['included'] = run_file(path)
        return out


class OpaqueFunction(Recorded):
    def describe(self):
        out = Recorded.describe(self)
        out.pop('function', None)
        returned = self.kwargs['function'](Context(config['configurations']))
        out['returned'] = [value(a) for a in (returned or [])]
        return out


class LaunchDescription(Recorded):
    def __init__(self, initial_entities=None):
        Recorded.__init__(self)
        self.entities = list(initial_entities or [])

    def describe(self):
        return {'type': 'LaunchDescription', 'actions': [value(a) for a in self.entities]}


def value(v):
    if isinstance(v, (Recorded, LaunchDescription)):
        return v.describe()
    if isinstance(v, (list, tuple)):
        return [value(x) for x in v]
    if isinstance(v, dict):
        return {str(k): value(x) for k, x in v.items()}
    if isinstance(v, (str, int, float, bool)) or v is None:
        return v
    return repr(v)


def kind(name):
    return type(name, (Recorded,), {})


class RewrittenYaml(Recorded):
    """Nav2's parameter-file rewrite: a source file given as text must exist."""
    def __init__(self, source_file, param_rewrites, root_key='', key_rewrites=None, convert_types=False):
        if isinstance(source_file, str) and not os.path.isfile(source_file):
            raise FileNotFoundError(source_file)
        Recorded.__init__(self, source_file=source_file, param_rewrites=param_rewrites, root_key=root_key,
                          key_rewrites=key_rewrites, convert_types=convert_types)


module('ament_index_python', get_package_share_directory=get_package_share_directory)
module('ament_index_python.packages', get_package_share_directory=get_package_share_directory,
       PackageNotFoundError=PackageNotFoundError)
module('launch', LaunchDescription=LaunchDescription, LaunchContext=Context)
module('launch.actions', DeclareLaunchArgument=kind('DeclareLaunchArgument'), ExecuteProcess=kind('ExecuteProcess'),
       IncludeLaunchDescription=IncludeLaunchDescription, OpaqueFunction=OpaqueFunction,
       RegisterEventHandler=kind('RegisterEventHandler'), TimerAction=kind('TimerAction'),
       GroupAction=kind('GroupAction'), SetEnvironmentVariable=kind('SetEnvironmentVariable'))
module('launch.event_handlers', OnProcessExit=kind('OnProcessExit'), OnProcessStart=kind('OnProcessStart'))
module('launch.launch_description_sources', PythonLaunchDescriptionSource=PythonLaunchDescriptionSource)
module('launch.substitutions', LaunchConfiguration=LaunchConfiguration,
       PathJoinSubstitution=kind('PathJoinSubstitution'))
module('launch_ros')
module('launch_ros.actions', Node=kind('Node'))
module('launch_ros.descriptions', ParameterFile=kind('ParameterFile'))
module('nav2_common')
module('nav2_common.launch', RewrittenYaml=RewrittenYaml)


def run_file(path):
    scope = {'__file__': path, '__name__': 'launch_file'}
    exec(compile(open(path, encoding='utf-8').read(), path, 'exec'), scope)
    return scope['generate_launch_description']().describe()


try:
    result = {'description': run_file(sys.argv[1])}
except Exception:
    result = {'error': traceback.format_exc()}
json.dump(result, open(sys.argv[3], 'w', encoding='utf-8'))
)PY";

void collect(const Json& node, std::vector<Json>& out) {
  if (node.is_array()) {
    for (const Json& item : node) collect(item, out);
    return;
  }
  if (!node.is_object()) return;
  if (node.contains("type") && node.contains("id")) out.push_back(node);
  for (const auto& [key, item] : node.items()) {
    if (key != "type") collect(item, out);
  }
}

}  // namespace

std::vector<Json> LaunchRun::all_actions() const {
  std::vector<Json> out;
  collect(description, out);
  return out;
}

std::string_view launch_stubs_script() { return kStubs; }

LaunchRun run_launch_file(const fs::path& launch_file, const LaunchRunOptions& options) {
  TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  if (options.gz_on_path) {
    util::write_text_file(bin / "gz", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "gz", fs::perms::owner_all);
  }
  Json env = Json::object();
  for (const auto& [k, v] : options.env) env[k] = v;
  Json configurations = Json::object();
  for (const auto& [k, v] : options.configurations) configurations[k] = v;
  const Json config = {{"path", bin.string()},
                       {"env", env},
                       {"configurations", configurations},
                       {"ament_prefix_path", options.ament_prefix_path},
                       {"unfollowed", options.unfollowed}};
  const fs::path script = tmp.write("launch_stubs.py", kStubs);
  const fs::path config_file = tmp.write("config.json", config.dump());
  const fs::path out = tmp.path() / "out.json";
  const fs::path err = tmp.path() / "stderr.txt";
  const auto outcome = util::run_process({.program = "/usr/bin/python3",
                                          .args = {script.string(), launch_file.string(), config_file.string(),
                                                   out.string()},
                                          .stderr_file = err,
                                          .timeout_s = 120.0});
  LaunchRun run;
  if (!outcome.ok() || !fs::exists(out)) {
    run.error = "python3 " + outcome.describe() + ": " + util::read_text_file(err);
    return run;
  }
  const Json result = Json::parse(util::read_text_file(out));
  if (result.contains("error")) {
    run.error = result["error"].get<std::string>();
  } else {
    run.description = result["description"];
  }
  return run;
}

}  // namespace vantorel::test_support
