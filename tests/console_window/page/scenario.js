'use strict';
// The console window's scenario: runs inside the real window of the test build and reports what
// it saw through the shell's test operations. Each check stores its observation; the test program
// compares them.
const shellAtStart = typeof window.vardokShell;
const report = {};
const settle = (promise) => promise.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const op = (name, fields) => window.vardokShell.op(name, fields || {});

// Polls `probe` until `done` holds for its value, at most 200 times, 50 ms apart.
async function until(probe, done) {
  let value;
  for (let i = 0; i < 200; i += 1) {
    value = await probe();
    if (done(value)) { break; }
    await pause(50);
  }
  return value;
}

async function run() {
  report.shell_before_page = shellAtStart;
  report.shell_keys = window.vardokShell ? Object.keys(window.vardokShell).sort() : [];

  // Commands through the real bridge: a synchronous one, an asynchronous one, and two refusals.
  const i18n = await settle(window.vardokShell.invoke('i18n_state'));
  report.i18n_ok = i18n.ok;
  report.i18n_lang = i18n.ok ? i18n.value.lang : i18n.error;
  report.i18n_app_name = i18n.ok ? i18n.value.texts['app.name'] : null;
  const tasks = await settle(window.vardokShell.invoke('tasks'));
  report.tasks = tasks;
  const overview = await settle(window.vardokShell.invoke('overview', { x: 1 }));
  report.overview_ok = overview.ok;
  report.overview_has_jobs = overview.ok && Array.isArray(overview.value.jobs);
  report.unknown = await settle(window.vardokShell.invoke('Tasks'));
  report.bad_args = await settle(window.vardokShell.invoke('job_get', {}));
  report.unknown_op = await settle(op('frobnicate'));
  report.opener = await settle(window.vardokShell.opener.open('https://example.invalid/'));

  // The policy: the page's own hashed inline script ran; an inserted one, eval and an inline style
  // attribute did not take effect.
  report.static_inline_ran = window.staticInlineRan === true;
  const logo = document.getElementById('logo');
  if (!logo.complete) { await new Promise((resolve) => { logo.onload = resolve; logo.onerror = resolve; }); }
  report.logo_width = logo.naturalWidth;
  let violations = 0;
  document.addEventListener('securitypolicyviolation', () => { violations += 1; });
  const injected = document.createElement('script');
  injected.textContent = 'window.injectedRan = true;';
  document.body.appendChild(injected);
  try {
    // eslint-disable-next-line no-eval
    report.eval_ran = eval('1 + 1') === 2;
  } catch (e) {
    report.eval_ran = false;
  }
  await pause(0);
  report.injected_ran = window.injectedRan === true;
  report.styled_width = getComputedStyle(document.getElementById('styled')).width;
  report.violations = violations;

  // Dialogs: alert returns at once, confirm gives a promise answered by the native box.
  report.alert_result = String(window.alert('scenario alert'));
  const yes = window.confirm('scenario question 1');
  report.confirm_is_promise = yes instanceof Promise;
  await op('test_answer_dialogs', { ok: true });
  report.confirm_ok = await yes;
  const no = window.confirm('scenario question 2');
  await op('test_answer_dialogs', { ok: false });
  report.confirm_cancel = await no;

  // The back end's file dialogs: native choosers shown by the event loop for a command that runs
  // off it.
  const chooser = (accept) => until(() => op('test_answer_chooser', { accept }), (found) => found === true);
  const saved = settle(window.vardokShell.invoke('save_file', { name: 'vardok.key' }));
  report.save_chooser = await chooser(true);
  report.save_file = await saved;
  const folder = settle(window.vardokShell.invoke('pick_folder'));
  report.folder_chooser = await chooser(true);
  report.pick_folder = await folder;
  const file = settle(window.vardokShell.invoke('pick_file'));
  report.file_chooser = await chooser(false);
  report.pick_file = await file;

  // Links that would open a new window go to the link opener, which is not granted: nothing opens.
  const link = (href, target) => {
    const a = document.createElement('a');
    a.href = href;
    if (target) { a.target = target; }
    a.textContent = href;
    document.body.appendChild(a);
    return a;
  };
  link('https://example.invalid/blank', '_blank').click();
  link('mailto:someone@example.invalid', '').dispatchEvent(
    new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ctrlKey: true }));
  report.opened = await until(() => op('test_opened'), (list) => list.length >= 3);

  // Navigation off the console's origin and new windows are refused; the page stays.
  report.window_open = window.open('https://example.invalid/popup') === null;
  window.location.href = 'https://example.invalid/elsewhere';
  await until(() => op('test_refused'), (list) => list.includes('https://example.invalid/elsewhere'));
  window.location.href = 'vardok://elsewhere/index.html';
  report.refused = await until(() => op('test_refused'), (list) => list.includes('vardok://elsewhere/index.html'));
  report.location = window.location.href;

  // The window: size, place, title and icon; a screenshot; then it is asked to shrink below its
  // minimum.
  report.inner = [window.innerWidth, window.innerHeight];
  report.window = await op('test_window');
  report.screenshot = await settle(op('test_screenshot'));
  await op('test_shrink');
  report.shrunk = await until(() => op('test_window'), (w) => w.width < 1180 || w.height < 780);

  document.getElementById('state').textContent = 'done';
  await op('test_report', { report });
}

run().catch((e) => op('test_report', { report: { failed: String(e && e.stack ? e.stack : e) } }));
