// Looks again and again until `probe` gives something truthy, and gives that; throws "<what> within N ms" after the
// limit. For effects that announce themselves nowhere the test can listen.

export async function until(what, probe, timeoutMs = 15000, everyMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}
