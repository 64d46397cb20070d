'use strict';
// Drives the console page in headless Chromium against the real back end behind the test's page
// server (tests/console_page/page_server.hpp). The shell's interface is placed on the page the way
// the console window places it, before any page script: window.vardokShell.invoke carries each
// call to the server's /invoke/<command>, and confirm answers asynchronously.
//
//   node page_driver.js <scenario> <server url> <artefact folder> <browser profile folder> [json]
//
// Prints "ok" and exits 0 when the scenario's checks pass; else prints what failed and exits 1.
// Every scenario also fails on a content security policy violation, an uncaught page error or a
// console error.

const path = require('path');
const fs = require('fs');
const { chromium } = require(path.join(__dirname, '..', 'peers', 'node_modules', 'playwright-core'));

const [scenarioName, base, artefacts, profile, extra] = process.argv.slice(2);
const options = extra ? JSON.parse(extra) : {};

function fail(message) {
  throw new Error(message);
}

function expectEqual(actual, expected, what) {
  if (actual !== expected) fail(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

function expectTrue(value, what) {
  if (!value) fail(what);
}

async function post(route, body) {
  const reply = await fetch(base + route, { method: 'POST', body: JSON.stringify(body || {}) });
  return reply.json();
}

async function waitFor(page, fn, arg, what) {
  try {
    await page.waitForFunction(fn, arg, { timeout: 15000, polling: 50 });
  } catch (e) {
    fail('timed out waiting for ' + what);
  }
}

const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
const text = (page, selector) => page.$eval(selector, (n) => n.textContent);
const hidden = (page, id) => page.$eval('#' + id, (n) => n.hidden);
const shot = (page, name) => page.screenshot({ path: path.join(artefacts, name + '.png') });

// Waits until the page has booted (texts applied, first screen refreshed).
async function booted(page) {
  await waitFor(page, () => document.getElementById('app-name').textContent !== '' &&
    document.getElementById('version').textContent !== '', null, 'the page to boot');
}

async function overviewDrawn(page) {
  await waitFor(page, () => document.getElementById('totals').childElementCount === 4 ||
    !document.getElementById('no-jobs').hidden, null, 'the overview');
}

const scenarios = {
  // The fixture data home: five jobs, one with a validation problem, the service stopped.
  async overview(page) {
    await page.goto(base + '/');
    await booted(page);
    await overviewDrawn(page);
    expectEqual(await page.title(), 'Vardok Backup', 'title');
    expectEqual(await page.$eval('html', (n) => n.dir), 'ltr', 'direction');
    expectEqual(await text(page, '#svc-text'), 'Service not running', 'service badge');
    expectTrue(await page.$eval('#svc-badge', (n) => n.classList.contains('off')), 'badge class off');
    expectEqual(await hidden(page, 'banner-service'), false, 'service banner shown');
    expectEqual(await hidden(page, 'banner-problems'), false, 'problems banner shown');
    expectTrue((await text(page, '#problems')).includes('bad'), 'problems name the job');
    expectEqual(await hidden(page, 'no-jobs'), true, 'no-jobs hidden');
    const totals = await page.$$eval('#totals .stat', (nodes) => nodes.map((n) => [n.children[0].textContent, n.children[1].textContent]));
    expectEqual(JSON.stringify(totals), JSON.stringify(options.totals), 'totals');
    const cards = await page.$$eval('#cards .card', (nodes) => nodes.map((n) => ({
      name: n.querySelector('.name').textContent,
      off: n.classList.contains('off'),
      pill: n.querySelector('.pill').className + '|' + n.querySelector('.pill').textContent,
      values: [...n.querySelectorAll('dd')].map((d) => d.textContent),
      titles: [...n.querySelectorAll('dd')].map((d) => d.title),
      tags: [...n.querySelectorAll('.tag')].map((d) => d.textContent),
      buttons: [...n.querySelectorAll('button')].map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')),
    })));
    expectEqual(cards.map((c) => c.name).join(','), 'web,db,off,blank,bad', 'card order');
    const [web, db, off] = cards;
    expectEqual(web.pill, 'pill failed|failed', 'web pill');
    expectEqual(web.values[2], '2 / 5 \u00b7 150 B', 'web backups');
    expectTrue(web.values[0].endsWith('ago'), 'web last run is relative: ' + web.values[0]);
    expectEqual(web.values[3], web.titles[3], 'sources tooltip');
    expectEqual(JSON.stringify(web.tags), JSON.stringify(['full', '\u{1F512} encrypted', '\u2601 2']), 'web tags');
    expectEqual(JSON.stringify(web.buttons), JSON.stringify(['Run now', 'Edit', 'Backups']), 'buttons');
    expectEqual(db.values[1], 'manual', 'a job without schedule');
    expectEqual(db.values[0], 'never ran', 'a job that never ran');
    expectEqual(db.pill, "pill|never ran", 'neutral pill');
    expectEqual(db.tags[0], 'deduplicated', 'db kind');
    expectTrue(off.off, 'a disabled card has the class off');
    expectEqual(off.values[1], 'disabled', 'a disabled job next run');
    await shot(page, 'overview');

    // The service banner's button leads to the settings screen.
    await page.click('#banner-service button');
    expectEqual(await page.$eval('#page-settings', (n) => n.classList.contains('on')), true, 'settings shown');
    expectEqual(await page.$eval('.nav.on', (n) => n.dataset.page), 'settings', 'settings nav');
    expectTrue((await text(page, '#about')).startsWith('Vardok Backup 0.1.0 \u2014 '), 'about line');
  },

  async empty(page) {
    await page.goto(base + '/');
    await booted(page);
    await overviewDrawn(page);
    expectEqual(await hidden(page, 'no-jobs'), false, 'no-jobs shown');
    expectEqual(await hidden(page, 'totals'), true, 'totals hidden');
    expectEqual(await hidden(page, 'banner-service'), true, 'service banner hidden without jobs');
    expectEqual(await hidden(page, 'banner-problems'), true, 'no problems');
    expectEqual(await hidden(page, 'tasks-title'), true, 'no recent tasks');
    expectEqual(await page.$$eval('#cards .card', (n) => n.length), 0, 'no cards');
    await shot(page, 'overview-empty');
    await page.click('.nav[data-page="activity"]');
    await waitFor(page, () => !document.getElementById('h-empty').hidden, null, 'the empty history');
    await page.click('#act-tabs [data-tab="tasks"]');
    await waitFor(page, () => !document.getElementById('t-empty').hidden, null, 'the empty task list');
    await page.click('#act-tabs [data-tab="log"]');
    await waitFor(page, () => document.getElementById('log').textContent === '\u2014', null, 'the empty log');
  },

  async activity(page) {
    await post('/test/task', { kind: 'verify', job: 'web', target: '' });
    const restore = await post('/test/task', { kind: 'restore', job: 'web', target: '/srv/restore' });
    await post('/test/finish', { id: restore.id, ok: false, message: 'the target folder is not empty' });
    await page.goto(base + '/?page=activity');
    await booted(page);
    await waitFor(page, () => document.querySelectorAll('#h-rows tr').length === 3, null, 'three history rows');
    expectEqual(await page.$eval('.nav.on', (n) => n.dataset.page), 'activity', 'activity nav');
    const rows = await page.$$eval('#h-rows tr', (nodes) => nodes.map((r) => ({
      cells: [...r.children].map((c) => c.textContent),
      pill: r.querySelector('.pill').className,
      title: r.title,
    })));
    // Newest first: the row with markup in its job name, the row without a kind, the plain row.
    expectEqual(rows[0].cells[1], '<img src=x onerror=alert(1)>', 'a job name with markup is plain text');
    expectEqual(await page.$$eval('#h-rows img', (n) => n.length), 0, 'no element made from data');
    expectEqual(rows[1].cells[3], '\u2014', 'a report without a kind');
    expectEqual(rows[1].cells[6], '0 s', 'a finish before the start');
    expectEqual(rows[1].pill, 'pill failed', 'failed pill');
    expectEqual(JSON.stringify(rows[2].cells.slice(1)), JSON.stringify(['web', 'succeeded', 'full', '1,234', '1.5 KiB', '7 s']), 'plain row');
    expectTrue(rows[2].title.startsWith('[web] ') && rows[2].title.endsWith('\nfirst warning'), 'tooltip: ' + rows[2].title);
    expectEqual(await hidden(page, 'h-empty'), true, 'h-empty hidden');
    await shot(page, 'activity-history');

    await page.click('#act-tabs [data-tab="tasks"]');
    await waitFor(page, () => document.querySelectorAll('#task-all .task').length === 2, null, 'two tasks');
    expectEqual(await hidden(page, 'act-history'), true, 'history pane hidden');
    const tasks = await page.$$eval('#task-all .task', (nodes) => nodes.map((n) => ({
      mark: n.children[0].className + '|' + n.children[0].textContent,
      title: n.querySelector('b').textContent,
      line: n.querySelector('.msg > div').textContent,
    })));
    expectEqual(tasks[0].mark, 'pill failed|\u2715', 'failed task mark');
    expectEqual(tasks[0].title, 'Restore \u00b7 web \u2192 /srv/restore', 'restore task title');
    expectEqual(tasks[0].line, 'the target folder is not empty', 'task message');
    expectEqual(tasks[1].mark, 'spin|', 'running task mark');
    expectEqual(tasks[1].line, 'Running\u2026', 'running task line');
    await shot(page, 'activity-tasks');

    await page.click('#act-tabs [data-tab="log"]');
    await waitFor(page, () => document.getElementById('log').textContent.includes('last line'), null, 'the log');
    expectEqual(await page.$eval('#act-tabs .on', (n) => n.dataset.tab), 'log', 'log tab marked');
    await shot(page, 'activity-log');
    // The tab is kept when the screen is shown again.
    await page.click('.nav[data-page="overview"]');
    await page.click('.nav[data-page="activity"]');
    expectEqual(await hidden(page, 'act-log'), false, 'the log tab is kept');
  },

  async poll(page) {
    const first = await post('/test/task', { kind: 'run', job: 'web', target: '' });
    await page.goto(base + '/');
    await booted(page);
    await waitFor(page, () => {
      const card = document.querySelector('#cards .card');
      return card && card.querySelector('.pill.busy') && card.querySelector('button').disabled;
    }, null, 'the busy card');
    expectEqual(await hidden(page, 'tasks-title'), false, 'recent tasks shown');
    // Wait for a poll to have seen the task unfinished, then finish it behind the page's back.
    await page.waitForTimeout(1700);
    await post('/test/finish', { id: first.id, ok: true, message: 'Done: 3 files, 1.0 KiB.' });
    await waitFor(page, () => !document.getElementById('toast').hidden, null, 'the announcement');
    expectEqual(await text(page, '#toast'), 'Backup \u00b7 web\nDone: 3 files, 1.0 KiB.', 'announcement');
    expectEqual(await page.$eval('#toast', (n) => n.classList.contains('bad')), false, 'a good message');
    await waitFor(page, () => {
      const card = document.querySelector('#cards .card');
      return card && !card.querySelector('.pill.busy') && !card.querySelector('button').disabled;
    }, null, 'the card free again');
    await shot(page, 'overview-task-done');

    // A failing task gives a bad message; a task that starts and ends between polls is not announced.
    const second = await post('/test/task', { kind: 'verify', job: 'db', target: '' });
    await page.waitForTimeout(1700);
    const quick = await post('/test/task', { kind: 'test', job: 'web', target: '' });
    await post('/test/finish', { id: quick.id, ok: true, message: 'quiet' });
    await post('/test/finish', { id: second.id, ok: false, message: 'DAMAGED: 2 problems.' });
    await waitFor(page, () => document.getElementById('toast').textContent.includes('DAMAGED'), null, 'the failure');
    expectEqual(await text(page, '#toast'), 'Verify \u00b7 db\nDAMAGED: 2 problems.', 'failure announcement');
    expectEqual(await page.$eval('#toast', (n) => n.classList.contains('bad')), true, 'a bad message');
    await page.waitForTimeout(1700);
    expectTrue(!(await text(page, '#toast')).includes('quiet'), 'the quick task is not announced');
  },

  async arabic(page) {
    await page.goto(base + '/');
    await booted(page);
    await overviewDrawn(page);
    expectEqual(await page.$eval('html', (n) => n.dir), 'rtl', 'direction');
    expectEqual(await page.$eval('html', (n) => n.lang), 'ar', 'language');
    const side = await page.$eval('aside', (n) => n.getBoundingClientRect().left);
    const main = await page.$eval('main', (n) => n.getBoundingClientRect().left);
    expectTrue(side > main, 'the side bar stands at the right edge');
    expectEqual(await text(page, '.nav[data-page="overview"]'), options.overview, 'navigation text');
    await page.evaluate(() => toast('\u2713', false));
    const box = await page.$eval('#toast', (n) => n.getBoundingClientRect().left);
    expectTrue(box < 100, 'the toast stands at the bottom left');
    await shot(page, 'overview-arabic');
    await page.click('.nav[data-page="activity"]');
    await page.click('#act-tabs [data-tab="log"]');
    await waitFor(page, () => document.getElementById('log').textContent !== '', null, 'the log');
    expectEqual(await page.$eval('#log', (n) => getComputedStyle(n).direction), 'ltr', 'the log reads left to right');
    await shot(page, 'activity-arabic');
  },

  // Address parameters: a screen that does not exist shows none; jobs opens the first job.
  async pages(page) {
    await page.goto(base + '/?page=nothing');
    await booted(page);
    await page.waitForTimeout(300);
    expectEqual(await page.$$eval('section.page.on', (n) => n.length), 0, 'no screen shown');
    await page.click('.nav[data-page="backups"]');
    expectEqual(await page.$$eval('section.page.on', (n) => n.map((s) => s.id).join()), 'page-backups', 'backups shown');
    await page.goto(base + '/?page=jobs');
    await booted(page);
    await waitFor(page, () => !document.getElementById('job-form').hidden, null, 'the first job in the editor');
    expectEqual(await page.$eval('#f-name', (n) => n.value), 'web', 'the first job');
    expectEqual(await page.$eval('#w-vss', (n) => n.hidden), true, 'no shadow copies off Windows');
    expectEqual(await page.$$eval('#f-day option', (n) => n.map((o) => o.value + o.textContent).join()),
      '1Monday,2Tuesday,3Wednesday,4Thursday,5Friday,6Saturday,0Sunday', 'weekdays');
  },

  // A new job filled in and saved, presets, a refused save, deletion with Cancel and with OK.
  async editor(page) {
    await page.goto(base + '/');
    await booted(page);
    await overviewDrawn(page);
    await page.click('#new-job');
    await waitFor(page, () => !document.getElementById('job-form').hidden, null, 'the editor');
    expectEqual(await text(page, '#editor-title'), 'New job', 'new job title');
    expectEqual(await hidden(page, 'job-delete'), true, 'no delete for a new job');
    expectEqual(await page.$eval('#job-tabs .on', (n) => n.textContent), '+ New job', 'the + tab marked');
    expectEqual(await page.$eval('#f-keep', (n) => n.value), '7', 'default keep');

    // Presets both ways.
    const presets = await page.evaluate(() => ['30 1 * * 6', '0 */6 * * *', '5 4 1 * *', null, '0 2 * * *', '7 23 * * 0']
      .map((e) => JSON.stringify(cronToPreset(e))).join(' '));
    expectEqual(presets, ['{"preset":"weekly","time":"01:30","day":"6"}', '{"preset":"hourly","hours":"6"}',
      '{"preset":"custom","expr":"5 4 1 * *"}', '{"preset":"manual"}', '{"preset":"daily","time":"02:00"}',
      '{"preset":"weekly","time":"23:07","day":"0"}'].join(' '), 'cronToPreset');
    const hourly = [];
    await page.selectOption('#f-preset', 'hourly');
    for (const value of ['0', '', '30', '-4', '12']) {
      await page.fill('#f-hours', value);
      hourly.push(await page.evaluate(() => presetToCron()));
    }
    expectEqual(hourly.join('|'), '0 */6 * * *|0 */6 * * *|0 */23 * * *|0 */1 * * *|0 */12 * * *', 'hourly presets');
    await page.selectOption('#f-preset', 'custom');
    await page.fill('#f-cron', '  ');
    expectEqual(await page.evaluate(() => presetToCron()), null, 'an empty custom expression');
    await page.fill('#f-cron', '61 * * * *');
    await waitFor(page, () => document.getElementById('next-runs').classList.contains('error'), null, 'the refused preview');
    await page.selectOption('#f-preset', 'manual');
    await waitFor(page, () => document.getElementById('next-runs').textContent === 'The job runs only when started by hand.', null, 'manual hint');

    // A refused save: the back end's text in job-error.
    await page.fill('#f-name', 'bad name!');
    await page.click('#job-save');
    await waitFor(page, () => !document.getElementById('job-error').hidden, null, 'the refusal');
    expectTrue((await text(page, '#job-error')).length > 0, 'refusal text');
    await shot(page, 'jobs-refused');

    // Fill in and save.
    await page.fill('#f-name', 'site');
    await page.fill('#f-source-add', '/srv/site');
    await page.press('#f-source-add', 'Enter');
    await page.fill('#f-source-add', '/srv/site');
    await page.click('#add-source');
    await page.fill('#f-source-add', '/srv/typed');
    await page.fill('#f-destination', options.dest);
    await page.selectOption('#f-preset', 'weekly');
    await page.fill('#f-time', '01:30');
    await page.selectOption('#f-day', '6');
    await waitFor(page, () => document.getElementById('next-runs').textContent.startsWith('Next runs: '), null, 'the preview');
    await page.fill('#f-exclude', '  **/*.log \n\n cache\n');
    await page.click('label.mode:has(input[value="differential"])');
    expectEqual(await hidden(page, 'w-full-every'), false, 'full-every shown for differential');
    await page.click('#add-sftp');
    await page.fill('#f-remotes input[placeholder="backup.example.com"]', 'backup.example.com');
    await page.fill('#f-remotes input[placeholder="22"]', '2222');
    await page.fill('#f-remotes input[placeholder="vardok"]', 'vardok');
    await page.fill('#f-remotes input[placeholder="/srv/backups"]', '/srv/backups');
    await page.click('#job-save');
    await waitFor(page, () => document.getElementById('toast').textContent === '"site" saved.', null, 'the save');
    await waitFor(page, () => document.getElementById('editor-title').textContent === 'Edit job: site', null, 'the saved job in the editor');
    expectEqual(await hidden(page, 'job-delete'), false, 'delete shown after save');
    expectEqual(await page.$eval('#job-tabs .on', (n) => n.textContent), 'site', 'the saved tab marked');
    expectEqual(await page.$$eval('#f-sources .item span', (n) => n.map((x) => x.textContent).join()), '/srv/site,/srv/typed', 'sources');
    expectEqual(await page.$eval('#f-preset', (n) => n.value), 'weekly', 'weekly read back');
    expectEqual(await page.$eval('#f-day', (n) => n.value), '6', 'Saturday read back');
    await shot(page, 'jobs-editor');

    // Delete: Cancel keeps the job, OK deletes it and shows the overview.
    await page.click('#job-tabs button:first-child');
    await waitFor(page, () => document.getElementById('f-name').value === 'web', null, 'the first job');
    await page.evaluate(() => { window.__confirmAnswer = false; });
    await page.click('#job-delete');
    await page.waitForTimeout(300);
    expectEqual(await page.evaluate(() => window.__confirmTexts.join()), 'Delete job "web"? Existing backups stay on disk.', 'confirm text');
    expectEqual(await page.$eval('#page-jobs', (n) => n.classList.contains('on')), true, 'still in the editor');
    await page.evaluate(() => { window.__confirmAnswer = true; });
    await page.click('#job-delete');
    await waitFor(page, () => document.getElementById('page-overview').classList.contains('on'), null, 'the overview after deletion');
    expectEqual(await text(page, '#toast'), '"web" deleted. Its backups were kept.', 'deleted message');
  },

  // ---- jobs screen and job editor ------------------------------------------------------------
  // Schedule presets saved and reopened, the editor across language changes, in Turkish and in
  // Arabic, and a job's remotes edited. options.catalogue names a JSON file {code: {key: text}}
  // that the test wrote from the back end's catalogues; options.config is the settings file,
  // which the checks read between steps; options.dest is the jobs' destination.
  ...(() => {
    const value = (page, id) => page.$eval('#' + id, (n) => n.value);
    const catalogue = () => JSON.parse(fs.readFileSync(options.catalogue, 'utf8'));
    const settings = () => fs.readFileSync(options.config, 'utf8');
    const fill = (template, args) => Object.entries(args).reduce((s, [k, v]) => s.split('{' + k + '}').join(v), template);
    const REMOTE_LABELS = {
      S3: ['ui.r_endpoint', 'ui.r_region', 'ui.r_bucket', 'ui.r_prefix', 'ui.r_access_key', 'ui.r_secret_file',
        'ui.r_keep', 'ui.r_limit'],
      SFTP: ['ui.r_host', 'ui.r_port', 'ui.r_user', 'ui.r_key_file', 'ui.r_path', 'ui.r_keep', 'ui.r_limit'],
    };

    // The English preview of the expression `expr`, or the manual hint for none.
    const preview = (expr) => {
      const line = document.getElementById('next-runs').textContent;
      return expr === null ? line === 'The job runs only when started by hand.'
        : line.startsWith('Next runs: ') && line.endsWith('  (' + expr + ')') && !line.includes('\u2014');
    };

    // Clicks Save and waits until the editor shows the job as read back, or the refusal, which
    // it returns (null after a save).
    async function save(page) {
      await page.evaluate(() => {
        document.getElementById('editor-title').textContent = '';
        document.getElementById('job-error').hidden = true;
      });
      await page.click('#job-save');
      await waitFor(page, () => document.getElementById('editor-title').textContent !== '' ||
        !document.getElementById('job-error').hidden, null, 'the save to end');
      return page.$eval('#job-error', (n) => (n.hidden ? null : n.textContent));
    }

    async function saved(page, what) {
      const refusal = await save(page);
      if (refusal !== null) fail(what + ' was refused: ' + refusal);
    }

    async function openTab(page, name) {
      await page.click(`#job-tabs button:text-is("${name}")`);
      await waitFor(page, (n) => document.getElementById('f-name').value === n &&
        document.getElementById('editor-title').textContent.includes(n), name, 'the job ' + name);
    }

    // Chooses a language on the settings screen, waits for the page to take it and goes back to
    // the jobs screen.
    async function chooseLanguage(page, choice) {
      await page.click('.nav[data-page="settings"]');
      await page.selectOption('#language', choice);
      await waitFor(page, (c) => document.documentElement.lang === c, choice, 'the language ' + choice);
      await page.click('.nav[data-page="jobs"]');
    }

    // Every text of the open editor in the language `code`, from the catalogue `cat`: the static
    // texts, the title, the weekdays, the tabs, the remotes, the sources and the preview.
    async function editorTexts(page, cat, code) {
      expectEqual(await page.$eval('html', (n) => n.lang), code, 'document language');
      expectEqual(await page.$eval('html', (n) => n.dir), code === 'ar' ? 'rtl' : 'ltr', 'direction in ' + code);
      const name = await value(page, 'f-name');
      const open = await page.evaluate(() => currentName);
      await waitFor(page, (title) => document.getElementById('editor-title').textContent === title,
        open === null ? cat['ui.new_job'] : fill(cat['ui.edit_job'], { job: open }), 'the title in ' + code);
      const statics = await page.$$eval('#page-jobs [data-t]:not(#editor-title)', (nodes) => nodes.map((n) => [n.dataset.t, n.textContent]));
      for (const [key, shown] of statics) expectEqual(shown, cat[key], code + ' text of ' + key);
      expectEqual(await page.$$eval('#f-day option', (n) => n.map((o) => o.value + '=' + o.textContent).join()),
        [1, 2, 3, 4, 5, 6, 0].map((d, i) => d + '=' + cat['weekday.d' + i]).join(), code + ' weekdays');
      const tabs = await texts(page, '#job-tabs button');
      expectEqual(tabs[tabs.length - 1], '+ ' + cat['ui.new_job'], code + ' new-job tab');
      const remotes = await page.$$eval('#f-remotes .remote', (nodes) => nodes.map((n) => ({
        kind: n.querySelector('.top span').textContent,
        remove: n.querySelector('.top button').textContent,
        labels: [...n.querySelectorAll('label')].map((l) => l.textContent),
      })));
      for (const remote of remotes) {
        expectEqual(remote.remove, cat['ui.remove'], code + ' remote removal');
        expectEqual(remote.labels.join('|'), REMOTE_LABELS[remote.kind].map((k) => cat[k]).join('|'), code + ' ' + remote.kind + ' labels');
      }
      const tips = await page.$$eval('#f-sources .item button', (n) => n.map((b) => b.title));
      for (const tip of tips) expectEqual(tip, cat['ui.remove'], code + ' source removal tooltip');
      await waitFor(page, ([next, manual]) => {
        const line = document.getElementById('next-runs').textContent;
        return line === manual || line.startsWith(next + ': ');
      }, [cat['ui.next_runs'], cat['ui.manual_hint']], 'the preview in ' + code + ' for ' + name);
    }

    return {
      // options.cases: {name, preset, time, day, hours, cron: what is set; saved: the expression
      // the preview and the save must give (null: none); reopen: the fields shown when reopened}.
      async jobPresets(page) {
        await page.goto(base + '/?page=jobs');
        await booted(page);
        for (const c of options.cases) {
          await page.click('#job-tabs button:last-child');
          await waitFor(page, () => document.getElementById('editor-title').textContent === 'New job', null, 'a new job');
          await page.fill('#f-name', c.name);
          await page.fill('#f-source-add', '/srv/' + c.name);
          await page.fill('#f-destination', options.dest);
          await page.selectOption('#f-preset', c.preset);
          if (c.time !== undefined) await page.fill('#f-time', c.time);
          if (c.day !== undefined) await page.selectOption('#f-day', c.day);
          if (c.hours !== undefined) await page.fill('#f-hours', c.hours);
          if (c.cron !== undefined) await page.fill('#f-cron', c.cron);
          await waitFor(page, preview, c.saved, 'the preview of ' + c.name);
          await saved(page, c.name);
        }

        // Reopened from the settings file after a reload: the same preset and fields, and a save
        // of the unchanged job writes the same file.
        await page.goto(base + '/?page=jobs');
        await booted(page);
        const before = settings();
        for (const c of options.cases) {
          await openTab(page, c.name);
          const got = await page.evaluate(() => {
            const shown = (node) => node.offsetParent !== null;
            return {
              preset: $('f-preset').value, time: $('f-time').value, day: $('f-day').value, hours: $('f-hours').value,
              cron: $('f-cron').value,
              shown: [['time', $('f-time')], ['day', $('f-day')], ['hours', $('f-hours')], ['cron', $('f-cron')]]
                .filter(([, node]) => shown(node)).map(([name]) => name).join(),
            };
          });
          for (const [field, expected] of Object.entries(c.reopen)) {
            expectEqual(got[field], expected, c.name + ' reopened: ' + field);
          }
          const shown = { daily: 'time', weekly: 'time,day', hourly: 'hours', custom: 'cron', manual: '' }[c.reopen.preset];
          expectEqual(got.shown, shown, c.name + ' reopened: controls shown');
          await waitFor(page, preview, c.saved, 'the preview of ' + c.name + ' reopened');
          await saved(page, c.name + ' unchanged');
        }
        expectEqual(settings(), before, 'the settings file after saving the reopened jobs unchanged');
        await shot(page, 'jobs-presets');
      },

      // A weekly job open with unsaved edits while the language changes from English to Turkish,
      // Arabic, English and Turkish again: every editor text follows, the day and the edits
      // stay, and the save in Turkish stores the same day.
      async jobLanguage(page) {
        const cat = catalogue();
        await page.goto(base + '/?page=jobs');
        await booted(page);
        await waitFor(page, () => document.getElementById('f-name').value === 'wk', null, 'the weekly job');
        await editorTexts(page, cat.en, 'en');
        expectEqual(await value(page, 'f-preset'), 'weekly', 'weekly');
        await page.fill('#f-keep', '9');
        await page.fill('#f-remotes input[data-member="prefix"]', 'wk-prefix');
        for (const code of ['tr', 'ar', 'en', 'tr']) {
          await chooseLanguage(page, code);
          await editorTexts(page, cat[code], code);
          expectEqual(await page.$eval('#page-jobs', (n) => n.classList.contains('on')), true, 'the jobs screen in ' + code);
          expectEqual(await value(page, 'f-preset'), 'weekly', 'the preset in ' + code);
          expectEqual(await value(page, 'f-day'), '3', 'the day in ' + code);
          expectEqual(await page.$eval('#f-day', (n) => n.selectedOptions[0].textContent), cat[code]['weekday.d2'], 'Wednesday in ' + code);
          expectEqual(await value(page, 'f-time'), '01:30', 'the time in ' + code);
          expectEqual(await value(page, 'f-keep'), '9', 'an unsaved edit in ' + code);
          expectEqual(await page.$eval('#f-remotes input[data-member="prefix"]', (n) => n.value), 'wk-prefix', 'a remote edit in ' + code);
          if (code === 'ar') await shot(page, 'jobs-language-arabic');
        }
        await saved(page, 'the weekly job in Turkish');
        expectEqual(await text(page, '#toast'), fill(cat.tr['ui.saved'], { job: 'wk' }), 'the Turkish save message');
        expectEqual(await value(page, 'f-day'), '3', 'the day read back');
        expectTrue(settings().includes('schedule = "30 1 * * 3"'), 'the day in the file');
        await chooseLanguage(page, 'en');
        await editorTexts(page, cat.en, 'en');
      },

      // The editor in Turkish: catalogue texts, upper-case headings with the dotted capital I, a
      // name with a capital dotted I refused with the back end's Turkish text (options.refusal)
      // and the file untouched, then saved renamed.
      async jobTurkish(page) {
        const cat = catalogue();
        await page.goto(base + '/?page=jobs');
        await booted(page);
        await waitFor(page, () => document.getElementById('f-name').value === 'arsiv', null, 'the job');
        await editorTexts(page, cat.tr, 'tr');
        // innerText is the rendered text, with the style sheet's capitals applied.
        expectEqual(await page.$$eval('#job-form h3', (n) => n.map((h) => h.innerText).join('|')),
          'SAKLAMA|GÜVENLİK VE DENETİMLER', 'headings in Turkish capitals');
        expectEqual((await texts(page, '#f-remotes .remote .top span')).join(), 'SFTP', 'the kind is a program word');
        expectEqual(await page.$eval('#f-day', (n) => n.selectedOptions[0].textContent), 'Perşembe', 'Thursday');
        await waitFor(page, () => document.getElementById('next-runs').textContent.startsWith('Sonraki çalıştırmalar: ') &&
          document.getElementById('next-runs').textContent.endsWith('  (0 3 * * 4)'), null, 'the Turkish preview');
        await shot(page, 'jobs-turkish');

        const before = settings();
        await page.fill('#f-name', 'İzmir');
        expectEqual(await save(page), options.refusal, 'the Turkish refusal');
        expectEqual(settings(), before, 'the settings file after the refusal');
        expectEqual(await value(page, 'f-name'), 'İzmir', 'the form kept');
        await page.fill('#f-name', 'izmir');
        await saved(page, 'izmir');
        expectEqual(await text(page, '#toast'), '"izmir" kaydedildi.', 'the save message');
        expectEqual(await text(page, '#editor-title'), 'İşi düzenle: izmir', 'the title');
        expectEqual((await texts(page, '#job-tabs button')).join('|'), 'izmir|+ Yeni iş', 'the renamed tab');
      },

      // The editor in Arabic: right to left with left-to-right fields, a new job with an S3
      // remote saved, deletion cancelled (file untouched) and confirmed.
      async jobArabic(page) {
        const cat = catalogue();
        await page.goto(base + '/?page=jobs');
        await booted(page);
        await waitFor(page, () => document.getElementById('f-name').value === 'keep-me', null, 'the job');
        await editorTexts(page, cat.ar, 'ar');
        const directions = await page.evaluate(() => [...['f-name', 'f-source-add', 'f-destination', 'f-cron', 'f-key',
          'f-exclude', 'f-pre', 'f-post'].map((id) => $(id)), ...document.querySelectorAll('#f-sources .item, #f-remotes input')]
          .map((n) => getComputedStyle(n).direction).join());
        expectTrue(/^ltr(,ltr)+$/.test(directions), 'fields read left to right: ' + directions);
        expectEqual(await page.$eval('label[for="f-name"]', (n) => getComputedStyle(n).direction), 'rtl', 'labels right to left');
        const title = await page.$eval('#editor-title', (n) => n.getBoundingClientRect().left);
        const button = await page.$eval('#job-save', (n) => n.getBoundingClientRect().left);
        expectTrue(title > button, 'the title at the right, the buttons at the left');
        await shot(page, 'jobs-arabic');

        await page.click('#job-tabs button:last-child');
        await waitFor(page, (t) => document.getElementById('editor-title').textContent === t, cat.ar['ui.new_job'], 'a new job');
        await page.fill('#f-name', 'ar-job');
        await page.fill('#f-source-add', '/srv/ar');
        await page.click('#add-source');
        await page.fill('#f-destination', options.dest);
        await page.selectOption('#f-preset', 'daily');
        await page.fill('#f-time', '04:15');
        await page.click('#add-s3');
        for (const [member, v] of [['endpoint', 'https://s3.example.com'], ['bucket', 'ar-bucket'], ['access_key', 'AK'],
          ['secret_key_file', '/keys/s3']]) {
          await page.fill(`#f-remotes input[data-member="${member}"]`, v);
        }
        await waitFor(page, (next) => document.getElementById('next-runs').textContent.startsWith(next + ': ') &&
          document.getElementById('next-runs').textContent.endsWith('  (15 4 * * *)'), cat.ar['ui.next_runs'], 'the Arabic preview');
        await saved(page, 'ar-job');
        expectEqual(await text(page, '#toast'), fill(cat.ar['ui.saved'], { job: 'ar-job' }), 'the Arabic save message');
        await editorTexts(page, cat.ar, 'ar');
        const written = settings();
        for (const line of ['name = "ar-job"', 'schedule = "15 4 * * *"', 'bucket = "ar-bucket"']) {
          expectTrue(written.includes(line), 'the file holds ' + line);
        }

        await page.evaluate(() => { window.__confirmAnswer = false; });
        await page.click('#job-delete');
        await waitFor(page, () => window.__confirmTexts.length === 1, null, 'the question');
        await page.waitForTimeout(300);
        expectEqual(await page.evaluate(() => window.__confirmTexts[0]), fill(cat.ar['ui.delete_confirm'], { job: 'ar-job' }), 'the question');
        expectEqual(settings(), written, 'the settings file after Cancel');
        expectEqual(await page.$eval('#page-jobs', (n) => n.classList.contains('on')), true, 'still in the editor');
        expectEqual(await hidden(page, 'job-form'), false, 'the job still open');
        await page.evaluate(() => { window.__confirmAnswer = true; });
        await page.click('#job-delete');
        await waitFor(page, () => document.getElementById('page-overview').classList.contains('on'), null, 'the overview');
        expectEqual(await text(page, '#toast'), fill(cat.ar['ui.deleted'], { job: 'ar-job' }), 'the Arabic deletion message');
        expectTrue(!settings().includes('ar-job'), 'the job is gone from the file');
        await page.click('.nav[data-page="jobs"]');
        await waitFor(page, () => !document.getElementById('jobs-pick-hint').hidden, null, 'no job open');
        expectEqual(await hidden(page, 'job-delete'), true, 'no delete button without a job');
        expectEqual(await hidden(page, 'job-save'), true, 'no save button without a job');
      },

      // The fixture's first job with an S3 and an SFTP remote: shown, edited, one removed, one
      // added; refusals leave the file untouched; renamed; its snapshot hook kept.
      async jobRemotes(page) {
        const cat = catalogue().en;
        await page.goto(base + '/?page=jobs');
        await booted(page);
        await waitFor(page, () => document.getElementById('f-name').value === 'web', null, 'the job');
        const blocks = () => page.$$eval('#f-remotes .remote', (nodes) => nodes.map((n) => ({
          kind: n.querySelector('.top span').textContent,
          labels: [...n.querySelectorAll('label')].map((l) => l.textContent).join('|'),
          values: [...n.querySelectorAll('input')].map((i) => i.value).join('|'),
          placeholders: [...n.querySelectorAll('input')].map((i) => i.placeholder).join('|'),
          rows: [...n.querySelectorAll('.row')].map((r) => r.querySelectorAll('input').length).join(),
        })));
        const [s3, sftp] = await blocks();
        expectEqual(s3.kind, 'S3', 'S3 block');
        expectEqual(s3.labels, REMOTE_LABELS.S3.map((k) => cat[k]).join('|'), 'S3 labels');
        expectEqual(s3.values, 'https://s3.example.com|eu-1|b1|web|AK|/keys/s3|3|2.5', 'S3 values');
        expectEqual(s3.placeholders, 'https://s3.eu-central-1.example.com|us-east-1||server1|||5|-', 'S3 placeholders');
        expectEqual(s3.rows, '3,3,2', 'S3 rows of three');
        expectEqual(sftp.kind, 'SFTP', 'SFTP block');
        expectEqual(sftp.labels, REMOTE_LABELS.SFTP.map((k) => cat[k]).join('|'), 'SFTP labels');
        expectEqual(sftp.values, 'h1|2200|u1|/keys/id|/srv/b||', 'SFTP values');
        expectEqual(sftp.placeholders, 'backup.example.com|22|vardok||/srv/backups|5|-', 'SFTP placeholders');
        expectEqual(sftp.rows, '3,3,1', 'SFTP rows of three');
        await shot(page, 'jobs-remotes');

        const before = settings();
        await page.fill('#f-name', 'web2');
        const sftpInput = (member) => `#f-remotes .remote:nth-child(2) input[data-member="${member}"]`;
        await page.fill(sftpInput('port'), 'abc');
        await page.fill('#f-source-add', '/srv/typo');
        expectTrue((await save(page) || '').length > 0, 'a port that is no number is refused');
        expectEqual(settings(), before, 'the settings file after the refused port');
        // The typed path went into the list with the refused save; removed there, it is not saved.
        expectEqual((await texts(page, '#f-sources .item span')).join(), '/srv/web,/srv/typo', 'the typed path listed');
        expectEqual(await value(page, 'f-source-add'), '', 'the typed path moved');
        await page.click('#f-sources .item:nth-child(2) button');
        await page.fill(sftpInput('port'), ' ');
        await page.fill(sftpInput('user'), 'u2');
        await page.click('#f-remotes .remote:nth-child(1) .top button');
        expectEqual((await texts(page, '#f-remotes .remote .top span')).join(), 'SFTP', 'the S3 remote removed');
        await page.click('#add-s3');
        expectEqual((await blocks())[1].values, '|||||||', 'a new S3 remote is empty');
        const s3Input = (member) => `#f-remotes .remote:nth-child(2) input[data-member="${member}"]`;
        await page.fill(s3Input('bucket'), 'b9');
        expectTrue((await save(page) || '').includes('b9'), 'an incomplete S3 remote is refused');
        expectEqual(settings(), before, 'the settings file after the refused remote');
        for (const [member, v] of [['endpoint', 'https://s3.example.org'], ['access_key', 'AK9'],
          ['secret_key_file', '/keys/s9'], ['keep', '4'], ['upload_limit_mb', '1.5']]) {
          await page.fill(s3Input(member), v);
        }
        // With shadow copies not offered here, a ticked hidden box is saved as false.
        await page.evaluate(() => { $('f-vss').checked = true; });
        await saved(page, 'web2');
        expectEqual(await text(page, '#editor-title'), 'Edit job: web2', 'the renamed job');
        expectEqual((await texts(page, '#job-tabs button')).join('|'), 'web2|db|+ New job', 'the tabs after the rename');
        const after = await blocks();
        expectEqual(after.map((b) => b.kind).join(), 'SFTP,S3', 'the remotes read back');
        expectEqual(after[0].values, 'h1||u2|/keys/id|/srv/b||', 'the SFTP remote read back');
        expectEqual(after[1].values, 'https://s3.example.org||b9||AK9|/keys/s9|4|1.5', 'the S3 remote read back');
        expectEqual((await texts(page, '#f-sources .item span')).join(), '/srv/web', 'the sources read back');
      },

      // The pickers and key generation fill the form (options.folder, options.file and
      // options.key are the dialogs' answers); controls hidden by the type are still saved.
      async jobFiles(page) {
        const cat = catalogue().en;
        await page.goto(base + '/?page=jobs');
        await booted(page);
        await waitFor(page, () => document.getElementById('f-name').value === 'web', null, 'the job');
        for (let i = 0; i < 2; i++) {
          await page.click('#pick-source');
          await waitFor(page, () => document.querySelectorAll('#f-sources .item').length === 2, null, 'the picked source');
        }
        await page.waitForTimeout(300);
        expectEqual((await texts(page, '#f-sources .item span')).join(), '/srv/web,' + options.folder, 'a picked source once');
        await page.click('#pick-destination');
        await waitFor(page, (f) => document.getElementById('f-destination').value === f, options.folder, 'the picked destination');
        await page.click('#pick-key');
        await waitFor(page, (f) => document.getElementById('f-key').value === f, options.file, 'the picked key file');
        await page.click('#gen-key');
        await waitFor(page, (f) => document.getElementById('f-key').value === f, options.key, 'the generated key file');
        expectEqual(await text(page, '#toast'), fill(cat['cli.key_written'], { path: options.key }), 'the key message');
        expectEqual(await page.$eval('#toast', (n) => n.classList.contains('bad')), false, 'a good message');
        // The same path again: the back end refuses to overwrite it.
        await page.fill('#f-key', '/keys/other.key');
        await page.click('#gen-key');
        await waitFor(page, () => document.getElementById('toast').classList.contains('bad'), null, 'the refusal');
        expectEqual(await text(page, '#toast'), fill(cat['cli.config_exists'], { path: options.key }), 'the refusal text');
        expectEqual(await value(page, 'f-key'), '/keys/other.key', 'the field left alone');
        await page.fill('#f-key', options.key);

        await page.click('label.mode:has(input[value="differential"])');
        await page.fill('#f-full-every', '12');
        await page.selectOption('#f-change', 'content');
        await page.click('label.mode:has(input[value="full"])');
        expectEqual(await hidden(page, 'w-full-every'), true, 'full-every hidden for full');
        expectEqual(await page.$eval('#f-change', (n) => n.closest('.field').hidden), true, 'change detection hidden for full');
        await saved(page, 'web');
        expectEqual(await page.$eval('input[name="mode"]:checked', (n) => n.value), 'full', 'the mode read back');
        expectEqual(await value(page, 'f-full-every'), '12', 'a hidden count read back');
        expectEqual(await value(page, 'f-change'), 'content', 'a hidden choice read back');
      },
    };
  })(),
  // ---- end of the jobs screen's scenarios ----------------------------------------------------

  // The shared formatters on edge values (they must never throw), and records with bad members.
  async formatters(page) {
    await page.goto(base + '/');
    await booted(page);
    const drawn = await page.evaluate(() => {
      const box = document.createElement('div');
      renderTasks(box, [{ id: 'x', kind: '<b>k</b>', job: '<i>j</i>', target: null, started: 'soon', done: true,
        ok: 'yes', message: { html: '<b>' } }, {}]);
      const card = jobCard({ name: '<script>x</script>', enabled: 'no', last_status: 'pill busy', last_run: 'yesterday',
        next_run: 42, snapshots: 'many', keep: null, stored_bytes: -5, sources: 'C:\\', mode: { a: 1 }, remotes: '3' }, false);
      return [box.querySelectorAll('b i script').length + card.querySelectorAll('script').length,
        box.querySelector('.task b').textContent, box.querySelector('.task .small').textContent,
        card.querySelector('.pill').className, card.querySelector('.name').textContent,
        [...card.querySelectorAll('dd')].map((d) => d.textContent).join('/')].join('|');
    });
    expectEqual(drawn, ['0', 'ui.task_<b>k</b> \u00b7 <i>j</i>', '\u2014', 'pill', '<script>x</script>',
      '\u2014/\u2014/\u2014 / \u2014 \u00b7 -5 B/'].join('|'), 'records with bad members');
    const got = await page.evaluate(() => {
      const minutes = (m) => new Date(Date.now() - m * 60000).toISOString();
      return [size(0), size(1023), size(1024), size(102400), size(1024 ** 5), size(null), size('x'),
        ago(minutes(59)), ago(minutes(60)), ago(minutes(2879)), ago(minutes(2880)), ago(''), ago('garbage'),
        when(null), when('2025-13-45T99:00:00Z'), number(1234.5, 1), number(undefined),
        kindLabel('differential'), kindLabel('diff'), kindLabel('odd'), kindLabel(null), statusLabel(null),
        statusLabel('weird'), t('no.such.key'), t('ui.version', { version: '$1 $&' }), t('x {a} {b}', { a: '{b}', b: 'B' }),
        errorText('plain'), errorText(new Error('boom')), errorText({ code: 5 })].join('|');
    });
    expectEqual(got, ['0 B', '1,023 B', '1.0 KiB', '100 KiB', '1,024 TiB', '\u2014', '\u2014',
      '59 minutes ago', '1 hour ago', '48 hours ago', '2 days ago', 'never ran', '\u2014',
      '\u2014', '\u2014', '1,234.5', '\u2014', 'differential', 'differential', 'odd', '', 'never ran',
      'never ran', 'no.such.key', 'Version $1 $&', 'x B B', 'plain', 'boom', '{"code":5}'].join('|'), 'formatters');
  },
};

// ---- backups and settings screens ---------------------------------------------------------------
// Scenarios of tests/console_page/backups_settings_test.cpp.

// The cells of the backups table, white space of the date formatter made plain.
const backupRows = (page) => page.$$eval('#b-rows tr', (rows) => rows.map((r) => [...r.children].map((c) =>
  (c.classList.contains('actions-cell') ? [...c.querySelectorAll('button')].map((b) => b.textContent).join('|')
    : c.textContent).replace(/[\u202f\u00a0]/g, ' '))));
const dialogOpen = (page) => page.$eval('#restore-dialog', (n) => n.open);

// Every message the page shows from now on is recorded, so that a later one (a task announced by
// the poll) cannot hide an earlier one from the checks.
async function recordToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    const inner = toast;
    window.toast = (message, bad) => {
      window.__toasts.push([String(message), !!bad]);
      return inner(message, bad);
    };
  });
}

// Waits for a recorded message with that text and badness, and takes it from the record.
async function toastSays(page, wanted, what, bad = false) {
  await waitFor(page, ([w, b]) => {
    const at = window.__toasts.findIndex(([message, isBad]) => message === w && isBad === b);
    if (at >= 0) window.__toasts.splice(at, 1);
    return at >= 0;
  }, [wanted, bad], what);
}

async function settingsRead(page) {
  await waitFor(page, () => document.getElementById('svc-paths').textContent !== '', null, 'the service state');
  await page.evaluate(() => refreshSettings());
}

Object.assign(scenarios, {
  // The fixture's jobs: a card's choice, a job without backups, rows with and without figures, a
  // refused verify.
  async 'backups-list'(page) {
    await page.goto(base + '/');
    await booted(page);
    await recordToasts(page);
    await overviewDrawn(page);
    await page.click('#cards .card:nth-child(3) .buttons button:nth-child(3)');
    await waitFor(page, () => document.getElementById('page-backups').classList.contains('on') &&
      !document.getElementById('b-empty').hidden, null, 'the backups of the third job');
    expectEqual(await page.$eval('#b-job', (n) => n.value), 'off', 'the third job is chosen');
    expectEqual(await page.$$eval('#b-job option', (n) => n.map((o) => o.value).join()), 'web,db,off,blank,bad', 'job options');
    expectEqual(await hidden(page, 'b-table'), true, 'no table without backups');
    expectEqual(await text(page, '#b-empty'), 'This job has no backups yet.', 'empty hint');

    await page.selectOption('#b-job', 'db');
    await waitFor(page, () => document.querySelectorAll('#b-rows tr').length === 2, null, 'the db backups');
    expectEqual(await hidden(page, 'b-empty'), true, 'hint hidden with backups');
    expectEqual(await hidden(page, 'b-table'), false, 'table shown');
    const buttons = 'Verify|Restore test|Restore\u2026';
    expectEqual(JSON.stringify(await backupRows(page)), JSON.stringify([
      ['Mar 2, 2025, 2:00 AM', 'deduplicated \u{1F512}', '\u2014', '2.4 KiB', '24 B', buttons],
      ['Mar 1, 2025, 2:00 AM', 'deduplicated', '2', '2.0 KiB', '1.0 KiB', buttons]]), 'db rows');

    await page.selectOption('#b-job', 'web');
    await waitFor(page, () => document.querySelectorAll('#b-rows tr').length === 3, null, 'the web backups');
    expectEqual(JSON.stringify(await backupRows(page)), JSON.stringify([
      ['Mar 5, 2025, 2:00 AM', 'full \u{1F512}', '\u2014', '\u2014', '10 B', buttons],
      ['Mar 2, 2025, 2:00 AM', 'differential \u{1F512}', '1', '1,000 B', '50 B', buttons],
      ['Mar 1, 2025, 2:00 AM', 'full \u{1F512}', '3', '2.9 KiB', '100 B', buttons]]), 'web rows');
    expectEqual(await page.$eval('#b-rows tr', (n) => n.title), 'web-20250305-020000.tar.zst.enc', 'row tooltip');
    await shot(page, 'backups');

    // The back end refuses the verify (no key file): a bad message, and no task.
    await page.click('#b-rows tr:first-child .actions-cell button:nth-child(1)');
    await toastSays(page, options.refused, 'the refusal', true);
    expectEqual(await page.$eval('#toast', (n) => n.classList.contains('bad')), true, 'the box marked bad');
    expectEqual((await page.evaluate(() => call('tasks'))).length, 0, 'no task');
    // The chosen job stays when the screen is shown again.
    await page.click('.nav[data-page="overview"]');
    await page.click('.nav[data-page="backups"]');
    await waitFor(page, () => document.querySelectorAll('#b-rows tr').length === 3, null, 'web again');
    expectEqual(await page.$eval('#b-job', (n) => n.value), 'web', 'web kept');

    // A chosen job that the overview no longer holds: left out of the select, its listing refused,
    // and the next refresh falls back to the first job.
    await page.evaluate(() => {
      lastOverview.jobs.push({ name: 'gone' });
      return refreshBackups();
    });
    await waitFor(page, () => document.querySelectorAll('#b-job option').length === 6, null, 'the extra job');
    await page.selectOption('#b-job', 'gone');
    const gone = 'there is no job named "gone". Jobs: -';
    await toastSays(page, gone, 'the listing of a job that is not there', true);
    await page.evaluate(() => {
      lastOverview.jobs = lastOverview.jobs.filter((job) => job.name !== 'gone');
      return refreshBackups();
    });
    await toastSays(page, gone, 'the listing refused again', true);
    expectEqual(await page.$$eval('#b-job option', (n) => n.map((o) => o.value).join()), 'web,db,off,blank,bad', 'not listed');
    expectEqual(await hidden(page, 'b-table'), true, 'no rows for it');
    await page.evaluate(() => refreshBackups());
    await waitFor(page, () => document.querySelectorAll('#b-rows tr').length === 3, null, 'the first job again');
    expectEqual(await page.$eval('#b-job', (n) => n.value), 'web', 'the first job');
  },

  async 'backups-none'(page) {
    await page.goto(base + '/?page=backups');
    await booted(page);
    await waitFor(page, () => !document.getElementById('b-empty').hidden, null, 'the empty hint');
    expectEqual(await hidden(page, 'b-table'), true, 'no table');
    expectEqual(await page.$$eval('#b-job option', (n) => n.length), 0, 'an empty select');
  },

  // A real backup verified, test-restored and restored twice; the restore dialog's refusals.
  async 'backups-tasks'(page) {
    await page.goto(base + '/?page=backups');
    await booted(page);
    await recordToasts(page);
    await waitFor(page, () => document.querySelectorAll('#b-rows tr').length === 1, null, 'the backup');
    const [row] = await backupRows(page);
    expectEqual(row[1], 'full \u{1F512}', 'an encrypted full backup');
    expectEqual(row[2], options.files, 'the file count');
    const name = await page.$eval('#b-rows tr', (n) => n.title);
    const button = (n) => page.click(`#b-rows tr:first-child .actions-cell button:nth-child(${n})`);

    await button(1);
    await toastSays(page, 'Verify started.', 'the verify');
    await button(2);
    await toastSays(page, 'Restore test started.', 'the restore test');

    // The dialog: an empty target and a folder that is not empty are refused inside it.
    await button(3);
    expectTrue(await dialogOpen(page), 'the dialog is open');
    const heading = (await text(page, '#restore-name')).replace(/[\u202f\u00a0]/g, ' ');
    expectTrue(heading.startsWith('site \u00b7 ') && heading.endsWith(' \u00b7 ' + name), 'dialog line: ' + heading);
    expectEqual(await hidden(page, 'restore-error'), true, 'no error at first');
    await page.click('#restore-go');
    await waitFor(page, () => !document.getElementById('restore-error').hidden, null, 'the refused target');
    expectEqual(await text(page, '#restore-error'), 'a file path is required', 'empty target');
    expectTrue(await dialogOpen(page), 'the dialog stays open');
    await page.fill('#r-dest', '  ' + options.busy + ' ');
    await page.click('#restore-go');
    await waitFor(page, (w) => document.getElementById('restore-error').textContent === w,
      options.busy + ' is not empty; use --overwrite to overwrite existing files', 'the busy folder refused');
    expectTrue(await dialogOpen(page), 'the dialog stays open again');
    expectEqual(await page.$eval('#r-dest', (n) => n.value), '  ' + options.busy + ' ', 'the fields are kept');
    await shot(page, 'backups-restore-refused');

    // Escape and Cancel close it; opened again it starts empty.
    await page.keyboard.press('Escape');
    expectEqual(await dialogOpen(page), false, 'closed by Escape');
    await button(3);
    expectEqual(await page.$eval('#r-dest', (n) => n.value), '', 'target emptied');
    expectEqual(await hidden(page, 'restore-error'), true, 'error hidden again');
    await page.click('#restore-cancel');
    expectEqual(await dialogOpen(page), false, 'closed by Cancel');

    // The whole backup into the folder of the folder dialog.
    await button(3);
    await page.click('#pick-restore');
    await waitFor(page, (w) => document.getElementById('r-dest').value === w, options.picked, 'the picked folder');
    await page.click('#restore-go');
    await toastSays(page, 'Restore started.', 'the restore');
    expectEqual(await dialogOpen(page), false, 'closed once accepted');

    // One path of it over the folder that is not empty, submitted with Enter.
    await button(3);
    await page.fill('#r-dest', options.busy);
    await page.fill('#r-only', ' 0-src/sub ');
    await page.check('#r-overwrite');
    await page.press('#r-only', 'Enter');
    await waitFor(page, () => !document.getElementById('restore-dialog').open, null, 'the second restore');
    await toastSays(page, 'Restore started.', 'the second restore');

    // The four tasks end well, as the activity screen lists them.
    await page.click('.nav[data-page="activity"]');
    await page.click('#act-tabs [data-tab="tasks"]');
    await waitFor(page, () => document.querySelectorAll('#task-all .task').length === 4 &&
      document.querySelectorAll('#task-all .spin').length === 0, null, 'four finished tasks');
    const tasks = await page.$$eval('#task-all .task', (nodes) => nodes.map((n) => [n.children[0].className,
      n.querySelector('b').textContent, n.querySelector('.msg > div').textContent]));
    const done = /^Done: \d+ files, [\d.,]+ (B|KiB)\.$/;
    expectEqual(tasks[0][1], 'Restore \u00b7 site \u2192 ' + options.busy, 'second restore title');
    expectTrue(done.test(tasks[0][2]), 'second restore: ' + tasks[0][2]);
    expectEqual(tasks[1][1], 'Restore \u00b7 site \u2192 ' + options.picked, 'first restore title');
    expectTrue(done.test(tasks[1][2]), 'first restore: ' + tasks[1][2]);
    expectEqual(tasks[2][1], 'Restore test \u00b7 site', 'restore test title');
    expectTrue(/^Restore test passed: \d+ files, /.test(tasks[2][2]), 'restore test: ' + tasks[2][2]);
    expectEqual(tasks[3][1], 'Verify \u00b7 site', 'verify title');
    expectTrue(/^Intact: \d+ files, /.test(tasks[3][2]), 'verify: ' + tasks[3][2]);
    expectEqual(tasks.map((x) => x[0]).join(), 'pill ok,pill ok,pill ok,pill ok', 'all succeeded');

    // A task that a poll saw running is announced when it ends, and the backups screen redrawn.
    await page.click('.nav[data-page="backups"]');
    await waitFor(page, () => document.querySelectorAll('#b-rows tr').length === 1, null, 'the backups again');
    const slow = await post('/test/task', { kind: 'verify', job: 'site', target: '' });
    await waitFor(page, (id) => lastTaskState.split(',').includes(id + ':false'), String(slow.id), 'a poll to see the task');
    await page.evaluate(() => {
      const inner = call;
      window.__asked = [];
      call = (command, args) => {
        window.__asked.push(command);
        return inner(command, args);
      };
    });
    await post('/test/finish', { id: slow.id, ok: false, message: 'DAMAGED: 1 problems.' });
    await toastSays(page, 'Verify \u00b7 site\nDAMAGED: 1 problems.', 'the announcement', true);
    expectEqual(await page.$eval('#toast', (n) => n.classList.contains('bad')), true, 'a failed task is a bad message');
    expectTrue((await page.evaluate(() => window.__asked)).includes('snapshots'), 'the backups are listed again');
    await shot(page, 'backups-task-done');
  },

  // Notification settings: no channel, a refused webhook beside a working mail server, a clean
  // test, a refused save, a save read back.
  async 'settings-notify'(page) {
    await page.goto(base + '/?page=settings');
    await booted(page);
    await settingsRead(page);
    const values = () => page.evaluate(() => ['n-on', 'n-webhook', 'n-tg-token', 'n-tg-chat', 'n-smtp', 'n-port',
      'n-security', 'n-user', 'n-pass', 'n-from', 'n-to'].map((id) => document.getElementById(id).value).join('|'));
    expectEqual(await values(), 'problems|||||587|starttls||||', 'defaults');
    const message = (wanted, what) => waitFor(page, (w) => document.getElementById('n-msg').textContent === w, wanted, what);

    await page.click('#n-test');
    await message('No notification channel is set.', 'no channel');

    await page.fill('#n-webhook', options.webhook);
    await page.click('#page-settings summary');
    await page.fill('#n-smtp', '127.0.0.1');
    await page.fill('#n-port', String(options.smtpPort));
    await page.selectOption('#n-security', 'none');
    await page.fill('#n-from', 'backup@example.com');
    await page.fill('#n-to', 'ops@example.com,, dev@example.com , third@example.com,');
    await page.click('#n-test');
    await message('webhook: HTTP 500', 'the refused webhook');
    await page.click('#n-test');
    await message('Test notification sent.', 'the test');
    expectEqual(JSON.stringify(await page.evaluate(() => readNotify())), JSON.stringify({ on: 'problems',
      webhook: options.webhook, telegram_token_file: null, telegram_chat: null, email: { server: '127.0.0.1',
        port: options.smtpPort, security: 'none', user: null, password_file: null, from: 'backup@example.com',
        to: ['ops@example.com', 'dev@example.com', 'third@example.com'] } }), 'the form read');
    // Without a mail server there is no e-mail, whatever the other fields hold; a bad port is 587.
    await page.fill('#n-smtp', ' ');
    expectEqual(await page.evaluate(() => readNotify().email), null, 'no mail server');
    await page.fill('#n-smtp', '127.0.0.1');
    for (const port of ['', '0', 'abc']) {
      await page.evaluate((p) => { document.getElementById('n-port').type = 'text'; document.getElementById('n-port').value = p; }, port);
      expectEqual(await page.evaluate(() => readNotify().email.port), 587, 'port for ' + JSON.stringify(port));
    }
    await page.evaluate((p) => { document.getElementById('n-port').value = p; document.getElementById('n-port').type = 'number'; },
      String(options.smtpPort));

    // An e-mail without recipients is refused by the settings' own check.
    await page.fill('#n-to', ' , ');
    await page.click('#n-save');
    await message('notify.email: at least one recipient (to) is required', 'the refused save');
    await page.fill('#n-to', 'ops@example.com, dev@example.com, third@example.com');
    await page.selectOption('#n-on', 'all');
    await page.click('#n-save');
    await message('Saved.', 'the save');
    await shot(page, 'settings-notify');

    await page.goto(base + '/?page=settings');
    await booted(page);
    await settingsRead(page);
    expectEqual(await values(), ['all', options.webhook, '', '', '127.0.0.1', String(options.smtpPort), 'none', '', '',
      'backup@example.com', 'ops@example.com, dev@example.com, third@example.com'].join('|'), 'read back');
  },

  // The service: its paths, installation, a cancelled and a confirmed removal, the badges following.
  async 'settings-service'(page) {
    await page.goto(base + '/?page=settings');
    await booted(page);
    await waitFor(page, (w) => document.getElementById('svc-paths').textContent === w, options.paths, 'the paths');
    const badges = () => page.evaluate(() => ['svc-badge', 'svc-badge2'].map((id) =>
      document.getElementById(id).className + ':' + document.getElementById(id).textContent).join(' '));
    expectEqual(await badges(), 'svc off:Service not running svc off:Service not running', 'stopped');
    expectEqual(await page.$eval('#svc-install', (n) => n.disabled), false, 'install offered');
    expectEqual(await text(page, '#svc-msg'), '', 'no message');

    await page.click('#svc-install');
    await waitFor(page, (w) => document.getElementById('svc-msg').textContent === w, options.installed, 'the installation');
    await waitFor(page, () => document.getElementById('svc-badge2').classList.contains('on'), null, 'the running badge');
    expectEqual(await badges(), 'svc on:Service running svc on:Service running', 'running');
    await shot(page, 'settings-service');

    await page.evaluate(() => { window.__confirmAnswer = false; });
    await page.click('#svc-uninstall');
    await waitFor(page, () => window.__confirmTexts.length === 1, null, 'the question');
    expectEqual(await page.evaluate(() => window.__confirmTexts[0]),
      'Remove the background service? Scheduled backups will stop. Settings and backups are kept.', 'question');
    await page.evaluate(() => { window.__confirmAnswer = true; });
    await page.click('#svc-uninstall');
    await waitFor(page, () => document.getElementById('svc-msg').textContent ===
      'The service was removed. The settings file and the backups are kept.', null, 'the removal');
    await waitFor(page, () => document.getElementById('svc-badge2').classList.contains('off'), null, 'the stopped badge');
    expectEqual(await badges(), 'svc off:Service not running svc off:Service not running', 'stopped again');
  },

  async 'settings-service-missing'(page) {
    await page.goto(base + '/?page=settings');
    await booted(page);
    await waitFor(page, (w) => document.getElementById('svc-msg').textContent === w, options.missing, 'the missing program');
    expectEqual(await page.$eval('#svc-install', (n) => n.disabled), true, 'install disabled');
    expectEqual(await page.$eval('#svc-uninstall', (n) => n.disabled), false, 'removal offered');
    await shot(page, 'settings-service-missing');
  },

  // The language select: German, Arabic, the system's language, and a refused choice.
  async 'settings-language'(page) {
    await page.goto(base + '/?page=settings');
    await booted(page);
    const options11 = await page.$$eval('#language option', (n) => n.map((o) => o.value + '=' + o.textContent));
    expectEqual(options11.join(), 'auto=Automatic (system language),tr=T\u00fcrk\u00e7e,en=English,de=Deutsch,' +
      'fr=Fran\u00e7ais,ru=\u0420\u0443\u0441\u0441\u043a\u0438\u0439,ar=\u0627\u0644\u0639\u0631\u0628\u064a\u0629,' +
      'zh=\u7b80\u4f53\u4e2d\u6587,az=Az\u0259rbaycanca,it=Italiano,es=Espa\u00f1ol', 'languages');
    expectEqual(await page.$eval('#language', (n) => n.value), 'en', 'the stored choice');
    const nav = () => text(page, '.nav[data-page="settings"]');

    await page.selectOption('#language', 'de');
    await waitFor(page, () => document.documentElement.lang === 'de', null, 'German');
    expectEqual(await nav(), options.de, 'German navigation');
    expectTrue((await text(page, '#about')).includes(options.deTagline), 'German about line');
    expectEqual(await page.$eval('#page-settings', (n) => n.classList.contains('on')), true, 'still on the settings');
    expectEqual(await page.$eval('#language', (n) => n.value), 'de', 'German chosen');

    await page.selectOption('#language', 'ar');
    await waitFor(page, () => document.documentElement.dir === 'rtl', null, 'Arabic');
    expectEqual(await nav(), options.ar, 'Arabic navigation');
    await shot(page, 'settings-arabic');

    await page.selectOption('#language', 'auto');
    await waitFor(page, () => document.documentElement.lang === 'fr', null, 'the system language');
    expectEqual(await page.$eval('html', (n) => n.dir), 'ltr', 'left to right again');
    expectEqual(await nav(), options.fr, 'French navigation');
    expectEqual(await page.$eval('#language', (n) => n.value + '=' + n.options[0].textContent), 'auto=' + options.frAuto, 'auto chosen');

    // A choice that the back end refuses: a bad message, the texts stay.
    await page.evaluate(() => {
      const select = document.getElementById('language');
      select.append(el('option', { value: 'xx', textContent: 'xx' }));
      select.value = 'xx';
      select.dispatchEvent(new Event('change'));
    });
    await waitFor(page, () => !document.getElementById('toast').hidden, null, 'the refusal');
    expectEqual(await page.$eval('#toast', (n) => n.classList.contains('bad')), true, 'a bad message');
    expectTrue((await text(page, '#toast')).includes('xx'), 'the refusal names the choice');
    expectEqual(await page.$eval('html', (n) => n.lang), 'fr', 'the language stays');
    expectEqual(await nav(), options.fr, 'the texts stay');
  },
});

// ---- end of the backups and settings screens ----------------------------------------------------

async function main() {
  const scenario = scenarios[scenarioName];
  if (!scenario) fail('no scenario ' + scenarioName);
  fs.mkdirSync(artefacts, { recursive: true });
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VARDOK_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    viewport: { width: options.width || 1180, height: options.height || 780 },
    locale: 'en-US',
    timezoneId: 'Asia/Riyadh',
    colorScheme: options.dark ? 'dark' : 'light',
  });
  const problems = [];
  try {
    await context.exposeBinding('__vardokInvoke', async (source, command, args) => {
      const reply = await fetch(base + '/invoke/' + encodeURIComponent(command), {
        method: 'POST', body: JSON.stringify(args === undefined ? {} : args),
      });
      return reply.json();
    });
    await context.addInitScript(() => {
      window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => {
        window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
      });
      window.__confirmAnswer = true;
      window.__confirmTexts = [];
      const invoke = (command, args) => window.__vardokInvoke(String(command), args === undefined ? {} : args)
        .then((r) => (r.ok ? r.value : Promise.reject(r.error)));
      window.vardokShell = Object.freeze({ invoke });
      window.confirm = (message) => {
        window.__confirmTexts.push(String(message));
        return Promise.resolve(window.__confirmAnswer);
      };
    });
    const page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => problems.push('page error: ' + e.message));
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push('console error: ' + m.text());
    });
    await scenario(page);
    const violations = await page.evaluate(() => window.__violations);
    if (violations.length) problems.push('policy violations: ' + violations.join('; '));
    if (problems.length) fail(problems.join('\n'));
  } finally {
    await context.close();
  }
}

// ---- servers screen, dark scheme and narrow window ---------------------------------------------
// Scenarios of tests/console_page/servers_test.cpp.

// The cards of the servers screen as the page drew them.
const serverCards = (page) => page.$$eval('#server-cards .card', (nodes) => nodes.map((n) => ({
  title: n.querySelector('.top .name').textContent,
  address: n.querySelector(':scope > .small').textContent,
  body: n.children[2].className,
  text: n.children[2].textContent,
  elements: n.children[2].querySelectorAll('*').length,
  host: n.children[2].querySelector(':scope > .small') ? n.children[2].querySelector(':scope > .small').textContent : null,
  jobs: [...n.children[2].querySelectorAll('.task')].map((j) => ({
    pill: j.querySelector('.pill').className + '|' + j.querySelector('.pill').textContent,
    name: j.querySelector('.msg b').textContent,
    line: j.querySelector('.msg div').textContent,
  })),
})));

// Waits until every card of the servers screen has its answer (none still connecting).
async function serversAnswered(page, count) {
  await waitFor(page, (n) => {
    const cards = document.querySelectorAll('#server-cards .card');
    return cards.length === n && [...cards].every((c) => !c.children[2].classList.contains('hint'));
  }, count, count + ' answered server cards');
}

async function addServerFromForm(page, fields) {
  for (const [id, value] of Object.entries(fields)) await page.fill('#' + id, value);
  await page.click('#server-add');
}

async function serverError(page, what) {
  await waitFor(page, () => !document.getElementById('server-error').hidden, null, what);
  return text(page, '#server-error');
}

// The colours and grid tracks that tell the scheme and the breakpoint apart.
const looks = (page) => page.evaluate(() => {
  const style = (node) => getComputedStyle(node);
  const tracks = (node) => style(node).gridTemplateColumns.split(' ').length;
  return {
    bg: style(document.body).backgroundColor,
    text: style(document.body).color,
    side: style(document.querySelector('aside')).backgroundColor,
    name: style(document.getElementById('app-name')).color,
    stat: document.querySelector('.stat') ? style(document.querySelector('.stat')).backgroundColor : null,
    log: style(document.getElementById('log')).backgroundColor,
    logText: style(document.getElementById('log')).color,
    dot: style(document.querySelector('#svc-badge .dot')).backgroundColor,
    stats: tracks(document.getElementById('totals')),
    grids: [...new Set([...document.querySelectorAll('.grid2')].map(tracks))],
  };
});

const serversScenarios = {
  // A real service on loopback: refused entries are not saved, a good one is tested, saved,
  // refreshed and asked to run its job; the same address twice gives two cards; one is removed.
  async servers(page) {
    await page.goto(base + '/?page=servers');
    await booted(page);
    await page.waitForTimeout(200);
    expectEqual(await page.$$eval('#server-cards .card', (n) => n.length), 0, 'no servers at first');
    expectEqual(await hidden(page, 'server-error'), true, 'no error at first');

    await addServerFromForm(page, { 's-address': options.address });
    expectEqual(await serverError(page, 'the missing token'), 'Address and token are required.', 'missing token');
    await page.evaluate(() => { document.getElementById('server-error').hidden = true; });
    await addServerFromForm(page, { 's-address': '  ', 's-token': 'x' });
    await serverError(page, 'the blank address');
    expectEqual(await text(page, '#server-error'), 'Address and token are required.', 'blank address');

    await page.evaluate(() => { document.getElementById('server-error').hidden = true; });
    await addServerFromForm(page, { 's-address': options.address, 's-token': 'not-the-token' });
    expectEqual(await serverError(page, 'the refused token'),
      'the remote server answered HTTP 401: {"error":"unauthorized"}', 'a wrong token');
    expectEqual(await page.$eval('#s-token', (n) => n.value), 'not-the-token', 'the fields stay filled');

    await page.evaluate(() => { document.getElementById('server-error').hidden = true; });
    await addServerFromForm(page, { 's-address': options.unreachable, 's-token': options.token });
    const refused = await serverError(page, 'the unreachable server');
    expectTrue(refused.startsWith('could not connect to ' + options.unreachable + ': '), 'unreachable: ' + refused);
    await page.evaluate(() => { document.getElementById('server-error').hidden = true; });
    // A fingerprint on a loopback address still means TLS, which this plain service does not speak.
    await addServerFromForm(page, { 's-address': options.address, 's-token': options.token, 's-fp': 'AB:CD' });
    const tls = await serverError(page, 'the refused TLS connection');
    expectTrue(tls.startsWith('TLS connection failed: '), 'a fingerprint on a plain server: ' + tls);
    expectEqual(await page.$$eval('#server-cards .card', (n) => n.length), 0, 'nothing saved by failed tests');
    await shot(page, 'servers-refused');

    // Spaces around the fields are trimmed; a blank fingerprint is none; the card is titled with
    // the address when it has no name.
    await addServerFromForm(page, { 's-name': '  ', 's-address': ' ' + options.address + ' ',
      's-token': ' ' + options.token + '\n', 's-fp': '' });
    await serversAnswered(page, 1);
    expectEqual(await hidden(page, 'server-error'), true, 'the error line is hidden after a good test');
    expectEqual(JSON.stringify(await page.$$eval('#page-servers input', (n) => n.map((i) => i.value))),
      '["","","",""]', 'the fields are emptied');
    let [card] = await serverCards(page);
    expectEqual(card.title, options.address, 'a server without a name shows its address');
    expectEqual(card.address, options.address, 'address line');
    expectEqual(card.body, 'tasks', 'the body lost its hint style');
    expectEqual(card.host, options.host + ' \u00b7 Vardok Backup 0.1.0', 'host line');
    expectEqual(JSON.stringify(card.jobs), JSON.stringify([{ pill: 'pill|never ran', name: 'web',
      line: 'last: never ran \u00b7 backups: 0' }]), 'the job before its run');

    await page.click('#server-cards .task button');
    await waitFor(page, () => !document.getElementById('toast').hidden, null, 'the queued message');
    expectEqual(await text(page, '#toast'), '"web" was queued on the remote server.', 'queued message');
    expectEqual(await page.$eval('#toast', (n) => n.classList.contains('bad')), false, 'a good message');

    // Refresh until the service has run the job.
    for (let i = 0; i < 120; i += 1) {
      await page.click('#servers-refresh');
      await serversAnswered(page, 1);
      [card] = await serverCards(page);
      if (card.jobs.length === 1 && card.jobs[0].pill === 'pill ok|succeeded') break;
      await page.waitForTimeout(500);
    }
    expectEqual(card.jobs[0].pill, 'pill ok|succeeded', 'the run shows after a refresh');
    expectTrue(card.jobs[0].line.endsWith(' \u00b7 backups: 1'), 'one backup: ' + card.jobs[0].line);
    await shot(page, 'servers');

    // The same address again, named: a card of its own. Removing the first leaves the second.
    await addServerFromForm(page, { 's-name': 'again', 's-address': options.address, 's-token': options.token });
    await serversAnswered(page, 2);
    expectEqual((await serverCards(page)).map((c) => c.title).join(), options.address + ',again', 'two cards');
    await page.click('#server-cards .card:first-child .top button');
    await waitFor(page, () => document.querySelectorAll('#server-cards .card').length === 1, null, 'the removal');
    await serversAnswered(page, 1);
    expectEqual((await serverCards(page))[0].title, 'again', 'the remaining card');
  },

  // A server whose replies are hostile: markup, bad dates, unknown words and huge numbers are shown
  // as text with neutral classes; nothing from them becomes an element or runs.
  async hostile(page) {
    await page.goto(base + '/?page=servers');
    await booted(page);
    await serversAnswered(page, 5);
    const cards = await serverCards(page);
    expectEqual(await page.$$eval('#server-cards img, #server-cards script, #server-cards svg, #server-cards i, ' +
      '#server-cards iframe, #server-cards .msg b b', (n) => n.length), 0, 'no element made from the replies');
    expectEqual(await page.evaluate(() => window.__pwned), undefined, 'nothing of the replies ran');

    const [evil, odd, notJson, denied, gone] = cards;
    expectEqual(evil.title, options.evilName, 'a name with markup is the title as text');
    expectEqual(evil.body, 'tasks', 'answered');
    expectEqual(evil.host, options.evilHost + ' \u00b7 Vardok Backup ' + options.evilVersion, 'host line as text');
    expectEqual(JSON.stringify(evil.jobs), JSON.stringify(options.evilJobs), 'the jobs as text with neutral pills');
    expectEqual(odd.title, options.oddAddress, 'no name: the address');
    expectEqual(odd.body, 'tasks', 'a reply that is no object');
    expectEqual(odd.host, ' \u00b7 Vardok Backup ', 'no host or version');
    expectEqual(odd.jobs.length, 0, 'no jobs');
    expectEqual(notJson.body, 'error', 'a reply that is not JSON');
    expectEqual(notJson.elements, 0, 'the error is text');
    expectTrue(notJson.text.length > 0 && !notJson.text.includes('<html>'), 'the reader message: ' + notJson.text);
    expectEqual(denied.body, 'error', 'a refused status');
    expectEqual(denied.text, 'the remote server answered HTTP 500: <b>boom</b>', 'the server body as text');
    expectTrue(gone.text.startsWith('could not connect to '), 'an unreachable server: ' + gone.text);
    await shot(page, 'servers-hostile');

    // A job name with markup goes to the server unchanged; its refusal is text in a bad message.
    await page.click('#server-cards .card:first-child .task:nth-child(4) button');
    await waitFor(page, () => !document.getElementById('toast').hidden, null, 'the refused run');
    expectEqual(await text(page, '#toast'), 'the remote server answered HTTP 404: ' + options.runRefusal, 'refused run');
    expectEqual(await page.$eval('#toast', (n) => n.classList.contains('bad') && n.childElementCount === 0), true,
      'a bad message of plain text');
    expectEqual(await page.evaluate(() => window.__pwned), undefined, 'nothing ran');

    // A list that cannot be written: the removal is a bad message and the cards stay as drawn.
    fs.rmSync(options.serversPath);
    fs.mkdirSync(path.join(options.serversPath, 'in-the-way'), { recursive: true });
    await page.evaluate(() => { document.getElementById('toast').hidden = true; });
    await page.click('#server-cards .card:first-child .top button');
    await waitFor(page, () => !document.getElementById('toast').hidden, null, 'the failed removal');
    expectEqual(await page.$eval('#toast', (n) => n.classList.contains('bad')), true, 'a bad message');
    expectTrue((await text(page, '#toast')).length > 0, 'the system text');
    expectEqual((await serverCards(page)).length, 5, 'the screen is not redrawn');
  },

  // The dark scheme: the dark colour values, and the fixed colours that stay.
  async dark(page) {
    await page.goto(base + '/');
    await booted(page);
    await overviewDrawn(page);
    const seen = await looks(page);
    expectEqual(JSON.stringify([seen.bg, seen.text, seen.side, seen.name, seen.stat, seen.log, seen.logText, seen.dot]),
      JSON.stringify(['rgb(17, 22, 19)', 'rgb(232, 239, 233)', 'rgb(10, 26, 15)', 'rgb(255, 255, 255)',
        'rgb(26, 33, 28)', 'rgb(11, 19, 13)', 'rgb(207, 227, 211)', 'rgb(224, 165, 38)']), 'dark colours');
    await shot(page, 'dark-overview');
    await page.click('.nav[data-page="jobs"]');
    await page.click('#job-tabs button:first-child');
    await waitFor(page, () => !document.getElementById('job-form').hidden, null, 'the editor');
    await shot(page, 'dark-jobs');
    await page.click('.nav[data-page="activity"]');
    await waitFor(page, () => document.querySelectorAll('#h-rows tr').length > 0 || !document.getElementById('h-empty').hidden,
      null, 'the history');
    await shot(page, 'dark-activity');
    await page.click('.nav[data-page="servers"]');
    await serversAnswered(page, 1);
    await shot(page, 'dark-servers');
    await page.click('.nav[data-page="settings"]');
    await page.waitForTimeout(300);
    await shot(page, 'dark-settings');
  },

  // The light scheme in the window's full size, then the narrow arrangement at the breakpoint
  // and at the window's minimum width.
  async narrow(page) {
    await page.goto(base + '/');
    await booted(page);
    await overviewDrawn(page);
    let seen = await looks(page);
    expectEqual(seen.bg, 'rgb(246, 248, 246)', 'light background');
    expectEqual(JSON.stringify([seen.stats, seen.grids]), '[4,[2]]', 'wide: four stats, two columns');
    for (const width of [1100, 980]) {
      await page.setViewportSize({ width, height: 640 });
      seen = await looks(page);
      expectEqual(JSON.stringify([seen.stats, seen.grids]), '[2,[1]]', width + ' px: two stats, one column');
      const overflow = await page.evaluate(() => {
        const main = document.querySelector('main');
        return main.scrollWidth > main.clientWidth || document.documentElement.scrollWidth > window.innerWidth;
      });
      expectEqual(overflow, false, width + ' px: nothing wider than the window');
    }
    await page.setViewportSize({ width: 1101, height: 640 });
    expectEqual(JSON.stringify((await looks(page)).grids), '[2]', 'just above the breakpoint');
    await page.setViewportSize({ width: 980, height: 640 });
    await shot(page, 'narrow-overview');
    await page.click('.nav[data-page="jobs"]');
    await page.click('#job-tabs button:first-child');
    await waitFor(page, () => !document.getElementById('job-form').hidden, null, 'the editor');
    await shot(page, 'narrow-jobs');
    await page.click('.nav[data-page="servers"]');
    await serversAnswered(page, 1);
    await shot(page, 'narrow-servers');
    await page.click('.nav[data-page="settings"]');
    await page.waitForTimeout(300);
    await shot(page, 'narrow-settings');
  },
};
Object.assign(scenarios, serversScenarios);
// ---- end of the servers block ------------------------------------------------------------------

main().then(() => {
  console.log('ok');
  process.exit(0);
}, (e) => {
  console.log('FAILED: ' + (e && e.message ? e.message : String(e)));
  process.exit(1);
});
