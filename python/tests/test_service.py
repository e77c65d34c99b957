import json
import pathlib
import subprocess
import sys
import textwrap
import threading
import time
import urllib.request

import vantorel

ARM = pathlib.Path(__file__).resolve().parents[2] / "examples" / "arm"


def run_fresh(code, env=None):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True,
                         env=env)
    return out.stdout.strip()


def test_importing_the_package_builds_no_application(tmp_path):
    import os
    env = dict(os.environ, VANTOREL_WORK_ROOT=str(tmp_path / "jobs"))
    assert run_fresh("""
        import vantorel.service as service
        print(service.__all__, sorted(n for n in ("Job", "JobStore", "create_app") if hasattr(service, n)))
    """, env) == "['Job', 'JobStore', 'create_app'] ['Job', 'JobStore', 'create_app']"
    # No store was made: its root would be.
    assert not (tmp_path / "jobs").exists()


def wait(job, seconds=120):
    deadline = time.monotonic() + seconds
    while job.status not in ("done", "error") and time.monotonic() < deadline:
        time.sleep(0.05)
    return job


def test_the_store_converts_an_upload(tmp_path):
    from vantorel.pipeline import PipelineOptions
    from vantorel.service import JobStore
    store = JobStore(tmp_path / "jobs", max_workers=1)
    job = store.submit("arm.glb", (ARM / "arm.glb").read_bytes(), PipelineOptions(log_dataset=False))
    assert job.public_dict()["status"] in ("queued", "running")
    assert wait(job).status == "done", job.error
    # "done" says the run finished; the summary says the robot passes its checks.
    assert job.public_dict()["result"]["result_status"] == "ok", job.public_dict()["result"]
    assert store.get(job.id).id == job.id
    assert [j.id for j in store.list_jobs()] == [job.id]
    assert store.artifact_path(job.id, "urdf").name == job.robot_name + ".urdf"
    assert store.input_path(job.id).name == "arm.glb"
    assert store.get("0123456789ab") is None
    store.shutdown()


def test_an_application_serves_its_own_store(tmp_path):
    from vantorel.service import create_app
    app = create_app(work_root=tmp_path / "a")
    other = create_app(work_root=tmp_path / "b")
    assert app.store.root == tmp_path / "a"
    assert app.routes()[0] == ("GET", "/health")
    assert app.openapi()["info"]["version"] == "1.0"
    port = app.bind("127.0.0.1", 0)
    server = threading.Thread(target=app.serve)
    server.start()
    try:
        # The first health answer loads the tensor library to report its
        # version, which takes long on a busy machine.
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/health", timeout=300) as answer:
            assert json.loads(answer.read())["status"] == "ok"
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/jobs", timeout=10) as answer:
            assert json.loads(answer.read()) == {"jobs": []}
    finally:
        app.stop()
        server.join()
    assert other.store.list_jobs() == []
