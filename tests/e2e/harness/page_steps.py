"""Scenario pages that run in steps: the page reports what it saw to the stand-in
service (report), and waits at each step (step) until the test allows it."""

STEP_SCRIPT = """
function report(name, data) {
  return fetch('/__result/' + name, {method: 'POST', body: JSON.stringify(data === undefined ? null : data)});
}
async function step(n) {
  for (;;) {
    const r = await fetch('/__step/' + n, {cache: 'no-store'});
    if (r.ok) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
"""


def allow_step(service, n):
    """Lets a page waiting in step(n) go on."""
    service.page(f"/__step/{n}", "go", content_type="text/plain")
