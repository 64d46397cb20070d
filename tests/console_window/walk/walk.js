'use strict';
// A walk through every screen of the console's own page in the real window (the test build
// vardok_console_walk places this script on the page once it has loaded). Each screen is shown by
// its navigation button, waited for until the back end's answer is drawn, described in the report
// and photographed; the report goes back to the test through the shell's test operations.
(() => {
  const report = { screens: [] };
  const op = (name, fields) => window.vardokShell.op(name, fields || {});
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const $ = (id) => document.getElementById(id);
  const all = (selector) => [...document.querySelectorAll(selector)];
  const errors = [];
  window.addEventListener('error', (e) => errors.push(String(e.message)));
  let violations = 0;
  document.addEventListener('securitypolicyviolation', () => { violations += 1; });

  // Waits until `ready` holds, at most 30 s (600 times, 50 ms apart); fails with `what` else.
  async function until(ready, what) {
    for (let i = 0; i < 600; i += 1) {
      if (ready()) return;
      await pause(50);
    }
    throw new Error('timed out waiting for ' + what);
  }

  // Shows `page`, runs `prepare` (a step of the screen itself), waits for `ready`, then describes
  // and photographs the screen.
  async function visit(page, ready, describe, prepare) {
    document.querySelector('.nav[data-page="' + page + '"]').click();
    if (prepare) await prepare();
    await until(() => $('page-' + page).classList.contains('on') && ready(), 'the ' + page + ' screen');
    // Two frames so that what was drawn is also painted.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const shot = await op('test_screenshot', { name: 'walk-' + page });
    report.screens.push(page);
    report[page] = Object.assign({ shot: [shot.width, shot.height] }, describe());
  }

  async function walk() {
    await until(() => $('app-name').textContent !== '' && $('version').textContent !== '' &&
      $('cards').childElementCount > 0, 'the page to boot');
    await visit('overview', () => $('svc-text').textContent !== '' && $('totals').childElementCount === 4, () => ({
      cards: all('#cards .card .name').map((n) => n.textContent),
      service: $('svc-text').textContent,
      banner: $('banner-service').hidden,
      totals: all('#totals .stat b').map((n) => n.textContent),
    }));
    await visit('activity', () => $('h-rows').childElementCount > 0, () => ({
      rows: all('#h-rows tr').map((r) => [r.children[1].textContent, r.querySelector('.pill').className]),
    }));
    await visit('jobs', () => !$('job-form').hidden && $('f-name').value !== '' &&
      $('next-runs').textContent !== '', () => ({
      name: $('f-name').value,
      title: $('editor-title').textContent,
    }), async () => {
      await until(() => $('job-tabs').childElementCount > 0, 'the job tabs');
      document.querySelector('#job-tabs button').click();
    });
    await visit('backups', () => $('b-rows').childElementCount > 0, () => ({
      job: $('b-job').value,
      rows: $('b-rows').childElementCount,
    }));
    await visit('servers', () => all('#server-cards .card').length > 0 &&
      all('#server-cards .card').every((c) => !c.children[2].classList.contains('hint')), () => ({
      cards: all('#server-cards .card').map((c) => [c.querySelector('.name').textContent, c.children[2].className]),
      jobs: all('#server-cards .task').map((t) => [t.querySelector('.msg b').textContent, t.querySelector('.pill').className]),
    }));
    await visit('settings', () => $('svc-text2').textContent !== '' && $('about').textContent !== '', () => ({
      service: $('svc-text2').textContent,
      about: $('about').textContent,
    }));
    report.errors = errors;
    report.violations = violations;
  }

  walk().then(() => op('test_report', { report }),
    (e) => op('test_report', { report: { failed: String(e && e.stack ? e.stack : e), partial: report } }));
})();
