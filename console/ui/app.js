'use strict';
// The console page: one document with six screens, talking to the back end only through `call`.
// Every text that comes from the back end goes into the page as plain text (textContent, value,
// title), never as markup; the look changes only through classes and the hidden attribute.

let call = null;
let texts = {};
let lang = 'en';
let windows = true;
let lastOverview = null;
let lastTaskState = '';
let activityTab = 'history';
let current = null;
let currentName = null;
let toastTimer = null;

const DASH = '\u2014';
const PAGES = ['overview', 'jobs', 'backups', 'activity', 'servers', 'settings'];

// ---- shared helpers ---------------------------------------------------------------------------

function $(id) {
  return document.getElementById(id);
}

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  if (props) {
    for (const [key, value] of Object.entries(props)) {
      node[key] = value;
    }
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function t(key, args) {
  let text = Object.prototype.hasOwnProperty.call(texts, key) ? String(texts[key]) : key;
  if (args) {
    for (const [name, value] of Object.entries(args)) {
      text = text.split('{' + name + '}').join(String(value));
    }
  }
  return text;
}

function number(value, digits) {
  const d = digits || 0;
  const n = Number(value);
  if (value === null || value === undefined || value === '' || !Number.isFinite(n)) return DASH;
  try {
    return new Intl.NumberFormat(lang, { minimumFractionDigits: d, maximumFractionDigits: d }).format(n);
  } catch (e) {
    return n.toFixed(d);
  }
}

function size(bytes) {
  if (bytes === null || bytes === undefined) return DASH;
  let value = Number(bytes);
  if (!Number.isFinite(value)) return DASH;
  if (Math.abs(value) < 1024) return number(value) + ' B';
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let unit = -1;
  while (unit < units.length - 1 && (unit < 0 || value >= 1024)) {
    value /= 1024;
    unit += 1;
  }
  return number(value, value < 100 ? 1 : 0) + ' ' + units[unit];
}

// A moment in the back end's form (RFC 3339); anything else is no moment.
function parseTime(iso) {
  if (typeof iso !== 'string' || !/^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/.test(iso)) return null;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

function when(iso) {
  const date = parseTime(iso);
  if (!date) return DASH;
  try {
    return new Intl.DateTimeFormat(lang, { dateStyle: 'medium', timeStyle: 'short' }).format(date);
  } catch (e) {
    return DASH;
  }
}

function ago(iso) {
  if (iso === null || iso === undefined || iso === '') return t('cli.never_ran');
  const date = parseTime(iso);
  if (!date) return DASH;
  try {
    const m = Math.round((date.getTime() - Date.now()) / 60000);
    const format = new Intl.RelativeTimeFormat(lang, { numeric: 'auto' });
    if (Math.abs(m) < 60) return format.format(m, 'minute');
    if (Math.abs(m) < 2880) return format.format(Math.round(m / 60), 'hour');
    return format.format(Math.round(m / 1440), 'day');
  } catch (e) {
    return DASH;
  }
}

function statusLabel(s) {
  if (s === 'ok' || s === 'partial' || s === 'failed') return t('status.' + s);
  return t('cli.never_ran');
}

function kindLabel(k) {
  if (k === 'full') return t('kind.full');
  if (k === 'diff' || k === 'differential') return t('kind.diff');
  if (k === 'dedup') return t('kind.dedup');
  return k === null || k === undefined ? '' : String(k);
}

// The class of a status pill: only the known words, anything else stays neutral.
function statusClass(s) {
  return s === 'ok' || s === 'partial' || s === 'failed' ? s : '';
}

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  try {
    return JSON.stringify(e);
  } catch (x) {
    return String(e);
  }
}

function toast(text, bad) {
  const box = $('toast');
  box.textContent = text;
  box.classList.toggle('bad', !!bad);
  box.hidden = false;
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    box.hidden = true;
    toastTimer = null;
  }, bad ? 9000 : 4500);
}

function numOrNull(id) {
  const value = $(id).value.trim();
  return value === '' ? null : Number(value);
}

function strOrNull(id) {
  const value = $(id).value.trim();
  return value === '' ? null : value;
}

function setService(running) {
  for (const [badge, text] of [['svc-badge', 'svc-text'], ['svc-badge2', 'svc-text2']]) {
    const node = $(badge);
    if (!node) continue;
    node.classList.toggle('on', !!running);
    node.classList.toggle('off', !running);
    $(text).textContent = t(running ? 'ui.service_running' : 'ui.service_stopped');
  }
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

// ---- texts and direction ----------------------------------------------------------------------

function applyI18n(state) {
  texts = state && state.texts && typeof state.texts === 'object' ? state.texts : {};
  lang = state && typeof state.lang === 'string' ? state.lang : 'en';
  windows = !(state && state.windows === false);
  document.documentElement.lang = lang;
  document.documentElement.dir = state && state.rtl ? 'rtl' : 'ltr';
  for (const node of document.querySelectorAll('[data-t]')) {
    node.textContent = t(node.dataset.t);
  }
  $('app-name').textContent = t('app.name');
  document.title = t('app.name');

  const language = $('language');
  language.replaceChildren(el('option', { value: 'auto', textContent: t('ui.language_auto') }));
  for (const entry of list(state && state.languages)) {
    language.append(el('option', { value: text(entry.code), textContent: text(entry.name) }));
  }
  language.value = text(state && state.choice);

  const day = $('f-day');
  const chosen = day.value || '1';
  day.replaceChildren();
  for (const d of [1, 2, 3, 4, 5, 6, 0]) {
    day.append(el('option', { value: String(d), textContent: t('weekday.d' + ((d + 6) % 7)) }));
  }
  day.value = chosen;

  $('w-vss').hidden = !windows;
  const version = text(state && state.version);
  $('version').textContent = t('ui.version', { version });
  $('about').textContent = t('app.name') + ' ' + version + ' ' + DASH + ' ' + t('ui.tagline') + '.';
}

// ---- screens ----------------------------------------------------------------------------------

function show(page) {
  const section = $('page-' + page);
  const known = PAGES.includes(page);
  if (known && !section.classList.contains('on')) $('main').scrollTop = 0;
  for (const node of document.querySelectorAll('section.page')) {
    node.classList.toggle('on', known && node === section);
  }
  for (const node of document.querySelectorAll('.nav')) {
    node.classList.toggle('on', known && node.dataset.page === page);
  }
  if (!known) return;
  const refresh = {
    overview: refreshOverview,
    jobs: renderJobTabs,
    backups: refreshBackups,
    activity: refreshActivity,
    servers: refreshServers,
    settings: refreshSettings,
  }[page];
  refresh();
}

function shownPage() {
  const section = document.querySelector('section.page.on');
  return section ? section.id.slice('page-'.length) : null;
}

// ---- overview ---------------------------------------------------------------------------------

function jobs() {
  return list(lastOverview && lastOverview.jobs);
}

async function tasksOrEmpty() {
  try {
    return list(await call('tasks'));
  } catch (e) {
    return [];
  }
}

function stat(label, value) {
  return el('div', { className: 'stat' }, el('div', { className: 'small', textContent: label }),
    el('b', { textContent: value }));
}

async function refreshOverview() {
  let overview;
  try {
    overview = await call('overview');
  } catch (e) {
    toast(errorText(e), true);
    return;
  }
  lastOverview = overview && typeof overview === 'object' ? overview : {};
  setService(!!lastOverview.service_running);
  const all = jobs();
  $('banner-service').hidden = !!lastOverview.service_running || all.length === 0;
  const problems = list(lastOverview.problems).map(text);
  $('banner-problems').hidden = problems.length === 0;
  $('problems').textContent = problems.join('\n');
  $('no-jobs').hidden = all.length !== 0;

  let backups = 0;
  let stored = 0;
  let failing = 0;
  for (const job of all) {
    backups += Number(job.snapshots) || 0;
    stored += Number(job.stored_bytes) || 0;
    if (job.last_status === 'failed') failing += 1;
  }
  $('totals').replaceChildren(stat(t('ui.stat_jobs'), number(all.length)),
    stat(t('ui.stat_backups'), number(backups)), stat(t('ui.stat_space'), size(stored)),
    stat(t('ui.stat_failing'), number(failing)));
  $('totals').hidden = all.length === 0;

  const tasks = await tasksOrEmpty();
  const busy = new Set(tasks.filter((task) => !task.done).map((task) => text(task.job)));
  $('cards').replaceChildren(...all.map((job) => jobCard(job, busy.has(text(job.name)))));

  const now = Date.now();
  const recent = tasks.filter((task) => {
    if (!task.done) return true;
    const started = parseTime(task.started);
    return started !== null && now - started.getTime() < 600000;
  }).slice(0, 6);
  renderTasks($('task-list'), recent);
  $('tasks-title').hidden = recent.length === 0;
}

function pair(term, value) {
  return [el('dt', { textContent: term }), el('dd', { textContent: value, title: value })];
}

function jobCard(job, busy) {
  const name = text(job.name);
  const pill = busy ? el('span', { className: 'pill busy', textContent: t('ui.running') })
    : el('span', { className: ('pill ' + statusClass(job.last_status)).trim(), textContent: statusLabel(job.last_status) });
  const last = job.last_run ? ago(job.last_run) : t('cli.never_ran');
  const next = job.enabled === false ? t('cli.disabled') : (job.next_run ? when(job.next_run) : t('cli.manual'));
  const backups = number(job.snapshots) + ' / ' + number(job.keep) + ' \u00b7 ' + size(job.stored_bytes);
  const sources = list(job.sources).map(text).join(', ');
  const terms = el('dl', { className: 'terms' }, ...pair(t('cli.f_last'), last), ...pair(t('cli.f_next'), next),
    ...pair(t('cli.f_snapshots'), backups), ...pair(t('cli.f_sources'), sources));
  const tags = el('div', { className: 'tags' }, el('span', { className: 'tag', textContent: kindLabel(job.mode) }));
  if (job.encrypted) tags.append(el('span', { className: 'tag', textContent: '\u{1F512} ' + t('ui.encrypted') }));
  if (Number(job.remotes) > 0) tags.append(el('span', { className: 'tag', textContent: '\u2601 ' + number(job.remotes) }));
  const buttons = el('div', { className: 'buttons' },
    el('button', { type: 'button', className: 'btn small primary', textContent: t('ui.run_now'), disabled: !!busy,
      onclick: () => runJob(name) }),
    el('button', { type: 'button', className: 'btn small', textContent: t('ui.edit'), onclick: () => editJob(name) }),
    el('button', { type: 'button', className: 'btn small', textContent: t('ui.nav_backups'), onclick: () => showBackupsOf(name) }));
  return el('div', { className: job.enabled === false ? 'card off' : 'card' },
    el('div', { className: 'top' }, el('b', { className: 'name', textContent: name }), pill), terms, tags, buttons);
}

async function runJob(name) {
  try {
    const reply = await call('job_run', { name });
    toast(t(reply === 'service' ? 'ui.run_queued_service' : 'ui.run_started_local', { job: name }), false);
    setTimeout(refreshOverview, 600);
  } catch (e) {
    toast(errorText(e), true);
  }
}

function taskTitle(task) {
  let title = t('ui.task_' + text(task.kind)) + ' \u00b7 ' + text(task.job);
  if (task.target) title += ' \u2192 ' + text(task.target);
  return title;
}

function renderTasks(box, tasks) {
  box.replaceChildren(...tasks.map((task) => {
    const mark = task.done
      ? el('span', { className: task.ok ? 'pill ok' : 'pill failed', textContent: task.ok ? '\u2713' : '\u2715' })
      : el('span', { className: 'spin' });
    const message = el('div', { className: 'msg' }, el('b', { textContent: taskTitle(task) }),
      el('div', { textContent: task.done ? text(task.message) : t('ui.running') }));
    return el('div', { className: 'task' }, mark, message, el('span', { className: 'small', textContent: when(task.started) }));
  }));
}

// ---- activity ---------------------------------------------------------------------------------

function seconds(from, to) {
  const a = parseTime(from);
  const b = parseTime(to);
  if (!a || !b) return DASH;
  return t('ui.seconds', { value: number(Math.max(0, (b.getTime() - a.getTime()) / 1000)) });
}

async function refreshActivity() {
  for (const button of $('act-tabs').querySelectorAll('button')) {
    button.classList.toggle('on', button.dataset.tab === activityTab);
  }
  for (const tab of ['history', 'tasks', 'log']) {
    $('act-' + tab).hidden = tab !== activityTab;
  }
  if (activityTab === 'history') {
    let rows = [];
    try {
      rows = list(await call('history', { job: null }));
    } catch (e) {
      rows = [];
    }
    $('h-empty').hidden = rows.length !== 0;
    $('h-rows').replaceChildren(...rows.map((row) => {
      const report = row && row.report && typeof row.report === 'object' ? row.report : {};
      const tip = [text(row && row.summary), ...list(report.warnings).map(text)].join('\n');
      return el('tr', { title: tip },
        el('td', { textContent: when(report.started) }),
        el('td', { textContent: text(report.job) }),
        el('td', {}, el('span', { className: ('pill ' + statusClass(report.status)).trim(), textContent: statusLabel(report.status) })),
        el('td', { textContent: report.kind ? kindLabel(report.kind) : DASH }),
        el('td', { className: 'num', textContent: number(report.files) }),
        el('td', { className: 'num', textContent: size(report.archive_bytes) }),
        el('td', { className: 'num', textContent: seconds(report.started, report.finished) }));
    }));
  } else if (activityTab === 'tasks') {
    const tasks = await tasksOrEmpty();
    $('t-empty').hidden = tasks.length !== 0;
    renderTasks($('task-all'), tasks);
  } else {
    let log = '';
    try {
      log = text(await call('log_tail'));
    } catch (e) {
      log = '';
    }
    const box = $('log');
    box.textContent = log === '' ? DASH : log;
    box.scrollTop = box.scrollHeight;
  }
}

// ---- jobs screen and job editor ---------------------------------------------------------------

const REMOTE_FIELDS = {
  s3: [['endpoint', 'ui.r_endpoint', 'https://s3.eu-central-1.example.com'], ['region', 'ui.r_region', 'us-east-1'],
    ['bucket', 'ui.r_bucket', ''], ['prefix', 'ui.r_prefix', 'server1'], ['access_key', 'ui.r_access_key', ''],
    ['secret_key_file', 'ui.r_secret_file', '']],
  sftp: [['host', 'ui.r_host', 'backup.example.com'], ['port', 'ui.r_port', '22'], ['user', 'ui.r_user', 'vardok'],
    ['key_file', 'ui.r_key_file', ''], ['path', 'ui.r_path', '/srv/backups']],
};
const NUMBER_MEMBERS = ['port', 'keep', 'upload_limit_mb'];
let previewTimer = null;
// The texts that the editor's script-made labels were drawn with; a language change replaces
// `texts`, and the jobs screen's next refresh draws them again.
let editorTexts = null;

async function renderJobTabs() {
  if (lastOverview === null) {
    try {
      lastOverview = await call('overview');
    } catch (e) {
      lastOverview = null;
    }
  }
  const tabs = jobs().map((job) => {
    const name = text(job.name);
    return el('button', { type: 'button', className: name === currentName ? 'on' : '', textContent: name,
      onclick: () => editJob(name) });
  });
  tabs.push(el('button', { type: 'button', className: current && currentName === null ? 'on' : '',
    textContent: '+ ' + t('ui.new_job'), onclick: () => newJob() }));
  $('job-tabs').replaceChildren(...tabs);
  $('jobs-pick-hint').hidden = current !== null;
  $('job-save').hidden = current === null;
  $('job-delete').hidden = current === null || currentName === null;
  if (current !== null && editorTexts !== texts) relabelEditor();
}

// After a language change: the title (which the static texts reset), the source and remote
// lists and the preview, in the new language; values and the schedule stay as they are.
function relabelEditor() {
  editorTexts = texts;
  $('editor-title').textContent = currentName === null ? t('ui.new_job') : t('ui.edit_job', { job: currentName });
  renderSources(list(current.sources));
  renderRemotes();
  previewSchedule();
}

async function editJob(name) {
  try {
    const job = await call('job_get', { name });
    current = job && typeof job === 'object' ? job : {};
    currentName = name;
    fillForm(current);
    show('jobs');
  } catch (e) {
    toast(errorText(e), true);
  }
}

async function newJob() {
  let job;
  try {
    job = await call('job_new');
  } catch (e) {
    return;
  }
  current = job && typeof job === 'object' ? job : {};
  currentName = null;
  fillForm(current);
  show('jobs');
  $('f-name').focus();
}

const pad2 = (n) => String(n).padStart(2, '0');

function cronToPreset(expression) {
  if (expression === null || expression === undefined || expression === '') return { preset: 'manual' };
  const e = String(expression);
  let m = /^(\d{1,2}) (\d{1,2}) \* \* \*$/.exec(e);
  if (m) return { preset: 'daily', time: pad2(m[2]) + ':' + pad2(m[1]) };
  m = /^(\d{1,2}) (\d{1,2}) \* \* ([0-6])$/.exec(e);
  if (m) return { preset: 'weekly', time: pad2(m[2]) + ':' + pad2(m[1]), day: m[3] };
  m = /^0 \*\/(\d{1,2}) \* \* \*$/.exec(e);
  if (m) return { preset: 'hourly', hours: m[1] };
  return { preset: 'custom', expr: e };
}

function presetToCron() {
  const [h, m] = ($('f-time').value || '02:00').split(':').map((part) => Number(part) || 0);
  switch ($('f-preset').value) {
    case 'daily':
      return m + ' ' + h + ' * * *';
    case 'weekly':
      return m + ' ' + h + ' * * ' + $('f-day').value;
    case 'hourly': {
      let n = Math.trunc(Number($('f-hours').value));
      if (!n) n = 6;
      return '0 */' + Math.min(23, Math.max(1, n)) + ' * * *';
    }
    case 'custom': {
      const expr = $('f-cron').value.trim();
      return expr === '' ? null : expr;
    }
    default:
      return null;
  }
}

function syncSchedule() {
  const preset = $('f-preset').value;
  $('w-time').hidden = !['daily', 'weekly', 'hourly'].includes(preset);
  $('f-time').closest('.field').hidden = preset === 'hourly';
  $('w-day').hidden = preset !== 'weekly';
  $('w-hours').hidden = preset !== 'hourly';
  $('w-cron').hidden = preset !== 'custom';
  previewSchedule();
}

function previewSchedule() {
  if (previewTimer !== null) clearTimeout(previewTimer);
  previewTimer = setTimeout(async () => {
    previewTimer = null;
    const expr = presetToCron();
    const line = $('next-runs');
    if (expr === null) {
      line.textContent = t('ui.manual_hint');
      line.classList.remove('error');
      return;
    }
    try {
      const times = list(await call('next_runs', { expr }));
      line.textContent = t('ui.next_runs') + ': ' + times.map(when).join(' \u00b7 ') + '  (' + expr + ')';
      line.classList.remove('error');
    } catch (e) {
      line.textContent = errorText(e);
      line.classList.add('error');
    }
  }, 150);
}

function selectedMode() {
  const radio = document.querySelector('input[name="mode"]:checked');
  return radio ? radio.value : 'full';
}

function syncMode() {
  const mode = selectedMode();
  $('w-full-every').hidden = mode !== 'differential';
  $('f-change').closest('.field').hidden = mode === 'full';
  $('f-long').closest('.check').hidden = mode === 'dedup' || $('f-compression').value !== 'zstd';
}

function renderSources(paths) {
  $('f-sources').replaceChildren(...paths.map((source, index) => el('div', { className: 'item' },
    el('span', { textContent: text(source) }),
    el('button', { type: 'button', className: 'btn small icon', textContent: '\u2715', title: t('ui.remove'),
      onclick: () => {
        paths.splice(index, 1);
        renderSources(paths);
      } }))));
}

function addSource(path) {
  const value = text(path).trim();
  if (current && value !== '') {
    if (!Array.isArray(current.sources)) current.sources = [];
    if (!current.sources.includes(value)) {
      current.sources.push(value);
      renderSources(current.sources);
    }
  }
  $('f-source-add').value = '';
}

function renderRemotes() {
  if (!Array.isArray(current.remote)) current.remote = [];
  const remotes = current.remote;
  $('f-remotes').replaceChildren(...remotes.map((remote, index) => {
    const fields = [...(REMOTE_FIELDS[remote.kind] || []), ['keep', 'ui.r_keep', text(current.keep || 7)],
      ['upload_limit_mb', 'ui.r_limit', '-']];
    const rows = [];
    for (let i = 0; i < fields.length; i += 3) {
      rows.push(el('div', { className: 'row' }, ...fields.slice(i, i + 3).map(([member, label, placeholder]) => {
        const input = el('input', { type: 'text', dir: 'ltr', spellcheck: false, placeholder,
          value: remote[member] === null || remote[member] === undefined ? '' : String(remote[member]) });
        input.dataset.member = member;
        input.addEventListener('input', () => {
          const value = input.value.trim();
          const number = Number(value);
          // Text that is no number is sent as it stands, for the back end to refuse, never
          // dropped silently.
          remote[member] = value === '' ? null
            : (NUMBER_MEMBERS.includes(member) && Number.isFinite(number) ? number : value);
        });
        return el('div', { className: 'field' }, el('label', { textContent: t(label) }), input);
      })));
    }
    return el('div', { className: 'remote' },
      el('div', { className: 'top' }, el('span', { textContent: text(remote.kind).toUpperCase() }),
        el('button', { type: 'button', className: 'btn small danger', textContent: t('ui.remove'), onclick: () => {
          remotes.splice(index, 1);
          renderRemotes();
        } })), ...rows);
  }));
}

function member(job, name, fallback) {
  return job[name] === undefined ? fallback : job[name];
}

function setValue(id, value) {
  $(id).value = value === null || value === undefined ? '' : String(value);
}

function fillForm(job) {
  $('job-form').hidden = false;
  $('job-error').hidden = true;
  $('job-delete').hidden = currentName === null;
  $('editor-title').textContent = currentName === null ? t('ui.new_job') : t('ui.edit_job', { job: currentName });
  setValue('f-name', member(job, 'name', ''));
  job.sources = list(job.sources).slice();
  renderSources(job.sources);
  $('f-source-add').value = '';
  setValue('f-destination', member(job, 'destination', ''));
  $('f-enabled').checked = member(job, 'enabled', true) !== false;
  const schedule = member(job, 'schedule', null);
  const preset = cronToPreset(schedule);
  $('f-preset').value = preset.preset;
  if (preset.time) $('f-time').value = preset.time;
  if (preset.day) $('f-day').value = preset.day;
  if (preset.hours) $('f-hours').value = preset.hours;
  setValue('f-cron', preset.expr || (schedule === null ? '' : schedule));
  $('f-catch-up').checked = !!member(job, 'catch_up', true);
  setValue('f-keep', member(job, 'keep', 7));
  setValue('f-max-age', member(job, 'max_age_days', null));
  $('f-prune-before').checked = !!member(job, 'prune_before', false);
  const mode = text(member(job, 'mode', 'full'));
  for (const radio of document.querySelectorAll('input[name="mode"]')) radio.checked = radio.value === mode;
  setValue('f-full-every', member(job, 'full_every', 7));
  setValue('f-change', member(job, 'change_detection', 'metadata'));
  setValue('f-compression', member(job, 'compression', 'zstd'));
  setValue('f-level', member(job, 'level', null));
  $('f-long').checked = !!member(job, 'long_distance', false);
  setValue('f-key', member(job, 'encryption_key_file', null));
  $('f-verify').checked = !!member(job, 'verify', true);
  setValue('f-restore-test', member(job, 'restore_test_every', null));
  $('f-exclude').value = list(member(job, 'exclude', [])).map(text).join('\n');
  $('f-vss').checked = !!member(job, 'vss', false);
  setValue('f-read-limit', member(job, 'read_limit_mb', null));
  setValue('f-stale', member(job, 'stale_hours', null));
  $('f-space').checked = !!member(job, 'space_check', true);
  setValue('f-pre', member(job, 'pre_command', null));
  setValue('f-post', member(job, 'post_command', null));
  renderRemotes();
  syncSchedule();
  syncMode();
  editorTexts = texts;
  renderJobTabs();
}

function countOr7(id) {
  const n = Number($(id).value.trim());
  return $(id).value.trim() === '' || !n ? 7 : n;
}

function readForm() {
  // The typed path moves into the shown list, so that what a refused save leaves in the form is
  // what the next save sends.
  addSource($('f-source-add').value);
  if (!Array.isArray(current.sources)) current.sources = [];
  return Object.assign({}, current, {
    name: $('f-name').value.trim(),
    destination: $('f-destination').value.trim(),
    sources: current.sources,
    enabled: $('f-enabled').checked,
    catch_up: $('f-catch-up').checked,
    prune_before: $('f-prune-before').checked,
    long_distance: $('f-long').checked,
    verify: $('f-verify').checked,
    space_check: $('f-space').checked,
    schedule: presetToCron(),
    keep: countOr7('f-keep'),
    full_every: countOr7('f-full-every'),
    max_age_days: numOrNull('f-max-age'),
    level: numOrNull('f-level'),
    restore_test_every: numOrNull('f-restore-test'),
    read_limit_mb: numOrNull('f-read-limit'),
    stale_hours: numOrNull('f-stale'),
    mode: selectedMode(),
    change_detection: $('f-change').value,
    compression: $('f-compression').value,
    encryption_key_file: strOrNull('f-key'),
    pre_command: strOrNull('f-pre'),
    post_command: strOrNull('f-post'),
    exclude: $('f-exclude').value.split('\n').map((line) => line.trim()).filter((line) => line !== ''),
    vss: windows && $('f-vss').checked,
    remote: Array.isArray(current.remote) ? current.remote : [],
  });
}

async function saveJob() {
  if (current === null) return;
  try {
    const job = readForm();
    await call('job_save', { original: currentName, job });
    currentName = job.name;
    const fetched = await call('job_get', { name: job.name });
    current = fetched && typeof fetched === 'object' ? fetched : {};
    $('job-error').hidden = true;
    toast(t('ui.saved', { job: job.name }), false);
    lastOverview = await call('overview');
    fillForm(current);
  } catch (e) {
    const box = $('job-error');
    box.textContent = errorText(e);
    box.hidden = false;
    box.scrollIntoView({ block: 'center' });
  }
}

async function deleteJob() {
  if (current === null || currentName === null) return;
  const name = currentName;
  if (!(await window.confirm(t('ui.delete_confirm', { job: name })))) return;
  try {
    await call('job_delete', { name });
    toast(t('ui.deleted', { job: name }), false);
    current = null;
    currentName = null;
    $('job-form').hidden = true;
    try {
      lastOverview = await call('overview');
    } catch (e) {
      lastOverview = null;
    }
    show('overview');
  } catch (e) {
    toast(errorText(e), true);
  }
}

async function pick(command) {
  try {
    return await call(command);
  } catch (e) {
    return null;
  }
}

async function generateKey() {
  const base = $('f-name').value.trim() || 'vardok';
  let path;
  try {
    path = await call('save_file', { name: base + '.key' });
  } catch (e) {
    return;
  }
  if (path === null || path === undefined) return;
  try {
    await call('keygen', { path });
    $('f-key').value = text(path);
    toast(t('cli.key_written', { path }), false);
  } catch (e) {
    toast(errorText(e), true);
  }
}

function attachEditor() {
  $('job-save').addEventListener('click', () => saveJob());
  $('job-delete').addEventListener('click', () => deleteJob());
  $('pick-destination').addEventListener('click', async () => {
    const path = await pick('pick_folder');
    if (path !== null && path !== undefined) $('f-destination').value = text(path);
  });
  $('pick-key').addEventListener('click', async () => {
    const path = await pick('pick_file');
    if (path !== null && path !== undefined) $('f-key').value = text(path);
  });
  $('pick-source').addEventListener('click', async () => {
    const path = await pick('pick_folder');
    if (path !== null && path !== undefined) addSource(path);
  });
  $('add-source').addEventListener('click', () => addSource($('f-source-add').value));
  $('f-source-add').addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      addSource($('f-source-add').value);
    }
  });
  $('gen-key').addEventListener('click', () => generateKey());
  for (const id of ['f-preset', 'f-time', 'f-day', 'f-hours', 'f-cron']) {
    $(id).addEventListener('input', () => syncSchedule());
  }
  for (const radio of document.querySelectorAll('input[name="mode"]')) radio.addEventListener('change', () => syncMode());
  $('f-compression').addEventListener('change', () => syncMode());
  for (const kind of ['s3', 'sftp']) {
    $('add-' + kind).addEventListener('click', () => {
      if (current === null) return;
      if (!Array.isArray(current.remote)) current.remote = [];
      current.remote.push({ kind });
      renderRemotes();
    });
  }
}

// ---- backups ----------------------------------------------------------------------------------

let backupsAsked = null;  // the job that a card's Backups button just asked for
let restoreTarget = null;  // { job, name } of the backup that the open restore dialog is for

function showBackupsOf(name) {
  backupsAsked = name;
  show('backups');
}

async function refreshBackups() {
  if (lastOverview === null) {
    try {
      lastOverview = await call('overview');
    } catch (e) {
      lastOverview = null;
    }
  }
  const select = $('b-job');
  const names = jobs().map((job) => text(job.name));
  const chosen = backupsAsked !== null ? backupsAsked : (select.value || names[0] || null);
  backupsAsked = null;
  select.replaceChildren(...names.map((name) => el('option', { value: name, textContent: name })));
  if (chosen !== null) select.value = chosen;
  if (chosen === null) {
    $('b-table').hidden = true;
    $('b-empty').hidden = false;
    $('b-rows').replaceChildren();
    return;
  }
  let rows = [];
  try {
    rows = list(await call('snapshots', { job: chosen }));
  } catch (e) {
    toast(errorText(e), true);
  }
  $('b-empty').hidden = rows.length !== 0;
  $('b-table').hidden = rows.length === 0;
  $('b-rows').replaceChildren(...rows.map((row) => backupRow(chosen, row)));
}

function backupRow(job, row) {
  const stored = row.kind === 'dedup' ? row.stored_bytes : row.size;
  const button = (key, action) => el('button', { type: 'button', className: 'btn small', textContent: t(key),
    onclick: () => snapshotAction(job, row, action) });
  return el('tr', { title: text(row.name) },
    el('td', { textContent: when(row.created) }),
    el('td', { textContent: kindLabel(row.kind) + (row.encrypted === true ? ' \u{1F512}' : '') }),
    el('td', { className: 'num', textContent: row.files === null || row.files === undefined ? DASH : number(row.files) }),
    el('td', { className: 'num', textContent: size(row.data_bytes) }),
    el('td', { className: 'num', textContent: size(stored) }),
    el('td', { className: 'actions-cell' }, button('ui.verify', 'verify'), button('ui.test_restore', 'test'),
      button('ui.restore', 'restore')));
}

async function snapshotAction(job, row, action) {
  const name = text(row.name);
  if (action === 'restore') {
    restoreTarget = { job, name };
    $('restore-name').textContent = job + ' \u00b7 ' + when(row.created) + ' \u00b7 ' + name;
    $('r-dest').value = '';
    $('r-only').value = '';
    $('r-overwrite').checked = false;
    $('restore-error').hidden = true;
    $('restore-error').textContent = '';
    $('restore-dialog').showModal();
    return;
  }
  try {
    await call('snapshot_action', { job, name, action, dest: null, only: null, overwrite: false });
    toast(t('ui.task_started', { task: t('ui.task_' + action) }), false);
  } catch (e) {
    toast(errorText(e), true);
  }
}

async function startRestore(event) {
  // The form's own submission would close the dialog before the back end has accepted the restore.
  event.preventDefault();
  if (restoreTarget === null) return;
  const only = $('r-only').value.trim();
  try {
    await call('snapshot_action', { job: restoreTarget.job, name: restoreTarget.name, action: 'restore',
      dest: $('r-dest').value.trim(), only: only === '' ? null : only, overwrite: $('r-overwrite').checked });
    $('restore-dialog').close();
    toast(t('ui.task_started', { task: t('ui.task_restore') }), false);
  } catch (e) {
    $('restore-error').textContent = errorText(e);
    $('restore-error').hidden = false;
  }
}

function attachBackups() {
  $('b-job').addEventListener('change', () => refreshBackups());
  $('restore-go').addEventListener('click', (event) => startRestore(event));
  $('restore-cancel').addEventListener('click', () => $('restore-dialog').close());
  $('restore-dialog').addEventListener('close', () => {
    restoreTarget = null;
  });
  $('pick-restore').addEventListener('click', async () => {
    const path = await pick('pick_folder');
    if (path !== null && path !== undefined) $('r-dest').value = text(path);
  });
}

// ---- servers and settings ---------------------------------------------------------------------

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A server's reply is another machine's data: every member is read defensively and shown as text.
function serverJobEntry(server, job) {
  const name = text(job.name);
  const line = t('cli.f_last') + ': ' + ago(job.last_run) + ' \u00b7 ' + t('cli.f_snapshots') + ': ' + number(job.snapshots);
  return el('div', { className: 'task' },
    el('span', { className: ('pill ' + statusClass(job.last_status)).trim(), textContent: statusLabel(job.last_status) }),
    el('div', { className: 'msg' }, el('b', { textContent: name }), el('div', { textContent: line })),
    el('button', { type: 'button', className: 'btn small', textContent: t('ui.run_now'), onclick: async () => {
      try {
        await call('server_run', { server, job: name });
        toast(t('cli.remote_queued', { job: name }), false);
      } catch (e) {
        toast(errorText(e), true);
      }
    } }));
}

async function fillServerCard(body, server) {
  let status;
  try {
    status = await call('server_status', { server });
  } catch (e) {
    body.className = 'error';
    body.textContent = errorText(e);
    return;
  }
  const reply = isRecord(status) ? status : {};
  body.className = 'tasks';
  body.replaceChildren(
    el('span', { className: 'small', textContent: text(reply.host) + ' \u00b7 ' + t('app.name') + ' ' + text(reply.version) }),
    ...list(reply.jobs).filter(isRecord).map((job) => serverJobEntry(server, job)));
}

async function removeServer(servers, index) {
  try {
    await call('servers_save', { servers: servers.filter((_, i) => i !== index) });
  } catch (e) {
    toast(errorText(e), true);
    return;
  }
  refreshServers();
}

async function refreshServers() {
  let servers = [];
  try {
    servers = list(await call('servers_list'));
  } catch (e) {
    servers = [];
  }
  servers = servers.filter(isRecord);
  $('server-cards').replaceChildren(...servers.map((server, index) => {
    const body = el('div', { className: 'hint', textContent: t('ui.connecting') });
    fillServerCard(body, server);
    return el('div', { className: 'card' },
      el('div', { className: 'top' },
        el('b', { className: 'name', textContent: text(server.name) || text(server.address) }),
        el('button', { type: 'button', className: 'btn small danger', textContent: t('ui.remove'),
          onclick: () => removeServer(servers, index) })),
      el('div', { className: 'small', textContent: text(server.address) }),
      body);
  }));
}

async function addServer() {
  const fp = $('s-fp').value.trim();
  const server = {
    name: $('s-name').value.trim(),
    address: $('s-address').value.trim(),
    token: $('s-token').value.trim(),
    fingerprint: fp === '' ? null : fp,
  };
  const error = $('server-error');
  if (server.address === '' || server.token === '') {
    error.textContent = t('ui.server_missing');
    error.hidden = false;
    return;
  }
  error.hidden = true;
  try {
    // The new server is tested first: nothing is saved when it does not answer.
    await call('server_status', { server });
    const servers = list(await call('servers_list'));
    servers.push(server);
    await call('servers_save', { servers });
  } catch (e) {
    error.textContent = errorText(e);
    error.hidden = false;
    return;
  }
  for (const id of ['s-name', 's-address', 's-token', 's-fp']) $(id).value = '';
  refreshServers();
}

// ---- settings ---------------------------------------------------------------------------------

async function refreshSettings() {
  await Promise.all([refreshServiceState(), refreshNotify()]);
}

async function refreshServiceState() {
  let state;
  try {
    state = await call('service_state');
  } catch (e) {
    $('svc-msg').textContent = errorText(e);
    return;
  }
  state = state && typeof state === 'object' ? state : {};
  setService(state.running === true);
  $('svc-paths').textContent = t('ui.config_file') + ': ' + text(state.config_path) + '\n' +
    t('ui.state_dir') + ': ' + text(state.state_path);
  const found = state.cli_found === true;
  $('svc-install').disabled = !found;
  if (!found) $('svc-msg').textContent = t('ui.service_cli_missing', { path: text(state.cli_path) });
}

async function refreshNotify() {
  let notify;
  try {
    notify = await call('notify_get');
  } catch (e) {
    return;
  }
  notify = notify && typeof notify === 'object' ? notify : {};
  const email = notify.email && typeof notify.email === 'object' ? notify.email : {};
  $('n-on').value = notify.on === 'all' ? 'all' : 'problems';
  setValue('n-webhook', notify.webhook);
  setValue('n-tg-token', notify.telegram_token_file);
  setValue('n-tg-chat', notify.telegram_chat);
  setValue('n-smtp', email.server);
  setValue('n-port', email.port === null || email.port === undefined ? 587 : email.port);
  $('n-security').value = ['starttls', 'tls', 'none'].includes(email.security) ? email.security : 'starttls';
  setValue('n-user', email.user);
  setValue('n-pass', email.password_file);
  setValue('n-from', email.from);
  $('n-to').value = list(email.to).map(text).join(', ');
}

function readNotify() {
  const notify = {
    on: $('n-on').value,
    webhook: strOrNull('n-webhook'),
    telegram_token_file: strOrNull('n-tg-token'),
    telegram_chat: strOrNull('n-tg-chat'),
    email: null,
  };
  const server = $('n-smtp').value.trim();
  if (server !== '') {
    const port = Number($('n-port').value.trim());
    notify.email = {
      server,
      port: $('n-port').value.trim() === '' || !port ? 587 : port,
      security: $('n-security').value,
      user: strOrNull('n-user'),
      password_file: strOrNull('n-pass'),
      from: $('n-from').value.trim(),
      to: $('n-to').value.split(',').map((part) => part.trim()).filter((part) => part !== ''),
    };
  }
  return notify;
}

async function saveNotify() {
  try {
    await call('notify_save', { notify: readNotify() });
    $('n-msg').textContent = t('ui.saved_short');
  } catch (e) {
    $('n-msg').textContent = errorText(e);
  }
}

async function testNotify() {
  $('n-msg').textContent = t('ui.working');
  try {
    $('n-msg').textContent = text(await call('notify_test', { notify: readNotify() }));
  } catch (e) {
    $('n-msg').textContent = errorText(e);
  }
}

async function serviceDo(command) {
  $('svc-msg').textContent = t('ui.working');
  try {
    $('svc-msg').textContent = text(await call(command));
  } catch (e) {
    $('svc-msg').textContent = errorText(e);
  }
  setTimeout(refreshSettings, 1500);
}

async function changeLanguage() {
  let state;
  try {
    state = await call('set_language', { choice: $('language').value });
  } catch (e) {
    toast(errorText(e), true);
    return;
  }
  applyI18n(state);
  const marked = document.querySelector('.nav.on');
  if (marked) show(marked.dataset.page);
}

function attachSettings() {
  $('language').addEventListener('change', () => changeLanguage());
  $('svc-install').addEventListener('click', () => serviceDo('service_install'));
  $('svc-uninstall').addEventListener('click', async () => {
    if (await window.confirm(t('ui.service_uninstall_confirm'))) serviceDo('service_uninstall');
  });
  $('n-save').addEventListener('click', () => saveNotify());
  $('n-test').addEventListener('click', () => testNotify());
}

// ---- start-up and polling ---------------------------------------------------------------------

async function poll() {
  const tasks = await tasksOrEmpty();
  const state = tasks.map((task) => text(task.id) + ':' + (task.done ? 'true' : 'false')).join(',');
  if (state !== lastTaskState) {
    const before = new Set(lastTaskState === '' ? [] : lastTaskState.split(','));
    let announced = 0;
    for (const task of tasks) {
      if (task.done && before.has(text(task.id) + ':false')) {
        toast(taskTitle(task) + '\n' + text(task.message), !task.ok);
        announced += 1;
      }
    }
    lastTaskState = state;
    const page = shownPage();
    if (page === 'overview') refreshOverview();
    else if (page === 'activity') refreshActivity();
    else if (page === 'backups' && announced > 0) refreshBackups();
  }
  setTimeout(poll, 1500);
}

async function boot() {
  let state;
  try {
    state = await call('i18n_state');
  } catch (e) {
    return;
  }
  applyI18n(state);
  for (const button of document.querySelectorAll('.nav')) {
    button.addEventListener('click', () => show(button.dataset.page));
  }
  for (const node of document.querySelectorAll('[data-go]')) {
    node.addEventListener('click', () => show(node.dataset.go));
  }
  $('new-job').addEventListener('click', () => newJob());
  $('first-job').addEventListener('click', () => newJob());
  for (const button of $('act-tabs').querySelectorAll('button')) {
    button.addEventListener('click', () => {
      activityTab = button.dataset.tab;
      refreshActivity();
    });
  }
  $('job-form').addEventListener('submit', (event) => event.preventDefault());
  attachEditor();
  attachBackups();
  attachSettings();
  $('servers-refresh').addEventListener('click', () => refreshServers());
  $('server-add').addEventListener('click', () => addServer());

  try {
    lastOverview = await call('overview');
    setService(!!(lastOverview && lastOverview.service_running));
  } catch (e) {
    lastOverview = null;
  }
  const page = new URLSearchParams(window.location.search).get('page');
  show(page === null ? 'overview' : page);
  if (page === 'jobs' && jobs().length > 0) editJob(text(jobs()[0].name));
  poll();
}

if (window.vardokShell && typeof window.vardokShell.invoke === 'function') {
  call = (command, args) => window.vardokShell.invoke(command, args);
  boot();
} else {
  const script = document.createElement('script');
  script.src = 'dev-mock.js';
  script.addEventListener('load', () => {
    call = window.vardokMock;
    boot();
  });
  document.body.append(script);
}
