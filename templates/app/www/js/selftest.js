// The app's own tests, run in the real web view by `pelmora run --self-test APP`.
/** @type {{ name: string, body: () => Promise<void> }[]} */
const tests = [];
/** @param {string} name @param {() => Promise<void>} body */
const test = (name, body) => tests.push({ name, body });
/** @param {unknown} condition @param {string} message */
const assert = (condition, message) => { if (!condition) throw new Error(message); };

test('the bridge answers', async () => {
  assert((await pelmora.app.isSelfTest()) === true, 'isSelfTest should answer true');
});

test('the page is a secure context', async () => {
  assert(window.isSecureContext, 'the page should be a secure context');
});

export async function runSelfTest() {
  const failures = [];
  for (const { name, body } of tests) {
    try {
      await body();
    } catch (error) {
      failures.push(`${name}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  const summary = `${tests.length - failures.length} passed, ${failures.length} failed`;
  await pelmora.app.exit(failures.length === 0 ? 0 : 1, [summary, ...failures].join('\n'));
}
