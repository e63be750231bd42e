// Background checks: a company's latest report or check in flight, a new check, its status, report
// and local archive, and cancel and rerun of a check task. Reports are written from the company's
// seed: a long Markdown report with numbered sections and a source appendix, veto lists, name
// changes and, for a check of limited reach, candidate legal entities.
import { EMPTY_BODY, b, optional } from '../../contract.mjs'
import { IN_FLIGHT, isoAt } from '../model.mjs'
import { seededRandom } from '../random.mjs'
import { companyOr404, notFound } from './leadDetail.mjs'
import { downstreamRefusal } from './reviewEvidence.mjs'

const REUSE_MS = 7 * 86_400_000
const DEPTH = b.oneOf(['quick', 'standard', 'deep'])
// The legal entity the user named for a new check: only with a name, every part trimmed.
const ENTITY_HINT = optional(b.object({ name: b.trimmedNonEmpty, registration_number: b.trimmed, address: b.trimmed }))
// The candidate the user picked from a report for a rerun, as the report gave it.
const PICKED_ENTITY = optional(b.object({ name: b.nonEmpty, registration_number: b.text, address: b.text }))
const DIMENSIONS = ['legal', 'procurement', 'financial', 'industry', 'news', 'reviews']

function dimensionsOf(random, tier) {
  if (tier === 'vetoed' || tier === 'limited') return null
  return Object.fromEntries(
    DIMENSIONS.map((key) => [
      key,
      {
        score: random.chance(0.1) ? String(random.int(40, 95)) : random.int(35, 98),
        sufficiency: random.weighted([
          ['sufficient', 70],
          ['insufficient', 20],
          ['not_searched', 10],
        ]),
      },
    ]),
  )
}

function reportMarkdown(company, tier, sources) {
  const cite = (i) => `[来源](${sources[i % sources.length]})`
  const lines = [
    `# 背调报告：${company.company_name}`,
    '',
    `调查对象：${company.company_name}（${company.country_city}）。`,
    '',
    '## 1. 主体核实',
    `企业登记名称与官网 ${company.website} 一致，注册地 ${company.city}。${cite(0)}`,
    '',
    '## 2. 法律合规',
    '- 近三年无重大诉讼记录；',
    `- 一起 2023 年的合同纠纷已和解。${cite(1)}`,
    '',
    '## 3. 维度评分',
    '各维度得分见下方条形图；分值越高风险越低。',
    '',
    '## 4. 财务情况',
    `公开资料显示营收稳定增长，2025 年新增两条产线。${cite(2)}`,
    '',
    '| 年份 | 营收（百万美元） |',
    '| --- | --- |',
    '| 2024 | 12.4 |',
    '| 2025 | 15.1 |',
    '',
    '## 5. 行业与新闻',
    `行业协会会员，曾参加 2025 年河内机床展。${cite(3)}`,
    '',
    '> 注：部分新闻来源为地方媒体，可信度中等。',
    '',
    '## 6. 结论与建议',
    tier === 'vetoed' ? '命中一票否决项，建议直接排除。' : '整体风险可控，建议按标准流程推进并小额起步。',
    '',
    '## 来源附录',
    '',
    ...sources.map((url, i) => `${i + 1}. [${new URL(url).hostname}](${url})`),
    '',
    '---',
    '**免责声明**：本报告基于公开信息自动生成，仅供参考，不构成任何投资或交易建议。',
    '',
  ]
  return lines.join('\n')
}

/** The stored report of a company's latest check. */
export function reportRow(company) {
  const profiling = company.profiling
  const random = seededRandom(`report/${company.company_id}`)
  const tier = profiling.risk_tier
  const host = company.domain
  const sources = [
    `https://registry.example.com/${company.company_id}`,
    `https://court.example.com/cases/${company.company_id}`,
    `https://www.${host}/about`,
    `https://news.example.com/${company.company_id}`,
  ]
  const dims = dimensionsOf(random, tier)
  const renamed = random.chance(0.3)
  const factors = [
    {
      dimension: 'legal',
      dimension_label: '法律合规',
      type: '合同纠纷',
      severity: 'medium',
      summary: '2023 年一起合同纠纷，已和解',
      source_url: sources[1],
    },
    {
      dimension: 'financial',
      dimension_label: '',
      type: '扩产',
      severity: 'positive',
      summary: '2025 年新增两条产线',
      source_url: sources[2],
    },
  ]
  if (tier === 'high' || tier === 'vetoed') {
    factors.push({
      dimension: 'news',
      type: '负面报道',
      severity: 'high',
      summary: '媒体报道拖欠供应商货款',
      source_url: sources[3],
    })
  }
  return {
    company_id: company.company_id,
    company_name: company.company_name,
    country: company.country,
    risk_tier: tier,
    overall_rating: profiling.overall_score,
    veto_reason:
      tier === 'vetoed'
        ? JSON.stringify([{ label: '列入失信被执行人名单' }, { label: '近一年多起拖欠货款诉讼' }])
        : null,
    name_set: renamed
      ? JSON.stringify({
          current_name: company.company_name,
          former_names: [`${company.company_name.split(' ')[0]} Trading Co.`],
          aliases: [company.domain.split('.')[0].toUpperCase()],
          abbreviations: [],
          sources: { former_names: sources[0] },
        })
      : null,
    name_change_status: renamed ? 'confirmed_renamed' : null,
    data_confidence: tier === 'limited' ? 'insufficient' : random.pick(['adequate', 'adequate', 'partial']),
    needs_manual_review: tier === 'limited' ? 1 : 0,
    risk_factors: JSON.stringify(factors),
    summary_stats: dims ? JSON.stringify({ dimensions: dims }) : null,
    report_md: reportMarkdown(company, tier, sources),
    report_json: JSON.stringify({
      verification_status: tier === 'limited' ? 'unverified' : 'verified',
      website: company.website,
      disambiguation_candidates:
        tier === 'limited'
          ? [
              {
                name: `${company.company_name}`,
                address: `${company.city}, ${company.country}`,
                registration_number: '0109' + random.int(100000, 999999),
                source: sources[0],
                match_reason: '名称与官网一致',
              },
              {
                name: `${company.company_name} Trading`,
                address: company.city,
                registration_number: '',
                source: 'ftp://registry',
                match_reason: '同名贸易公司',
              },
            ]
          : [],
    }),
    depth: profiling.depth ?? 'standard',
    created_at: profiling.profiled_at,
  }
}

function checkTask(ws, id) {
  const task = ws.task(id)
  if (!task || task.task_type !== 'profiling') throw notFound(`task ${id}`)
  return task
}

function queuePosition(ws, task) {
  if (task.status !== 'queued') return null
  return ws
    .inFlight()
    .filter((t) => t.task_type === 'profiling' && t.status === 'queued' && t.created_at < task.created_at).length
}

function inflightOf(ws, company) {
  return ws.tasks.find(
    (t) => t.task_type === 'profiling' && t.company_id === company.company_id && IN_FLIGHT.has(t.status),
  )
}

export const profilingArea = {
  name: 'profiling',
  routes: [
    {
      method: 'GET',
      path: '/api/v1/leads/:id/profiling',
      handle(ws, { params }) {
        const company = companyOr404(ws, params.id)
        const running = inflightOf(ws, company)
        return {
          status: 200,
          body: {
            company_id: company.company_id,
            report_row: company.profiling ? reportRow(company) : null,
            inflight: running
              ? { task_id: running.task_id, status: running.status, queue_position: queuePosition(ws, running) }
              : null,
          },
        }
      },
    },
    {
      method: 'POST',
      path: '/api/v1/profiling/run',
      body: b.object({
        company_name: b.text,
        company_id: b.nonEmpty,
        website: b.nullable(b.text),
        depth: DEPTH,
        force: b.bool,
        entity_hint: ENTITY_HINT,
      }),
      handle(ws, { json }) {
        const company = companyOr404(ws, json.company_id)
        const refused = downstreamRefusal(company)
        if (refused) return refused
        const running = inflightOf(ws, company)
        if (running) return { status: 200, body: { outcome: 'inflight', task_id: running.task_id } }
        const at = company.profiling ? Date.parse(company.profiling.profiled_at) : NaN
        if (!json.force && ws.now() - at <= REUSE_MS)
          return { status: 200, body: { outcome: 'reused', report_row: reportRow(company) } }
        const task = ws.startTask({
          task_type: 'profiling',
          company_id: company.company_id,
          depth: json.depth,
        })
        task.entity_hint = json.entity_hint ?? null
        // A switch makes the service say it joined a running check of the same name.
        const reused = ws.switches?.checkReused
        const message = reused?.[company.company_id] ?? reused?.['*']
        return {
          status: 200,
          body: {
            outcome: 'submitted',
            task_id: task.task_id,
            queue_position: queuePosition(ws, task),
            reused: message !== undefined,
            message: message ?? null,
          },
        }
      },
    },
    {
      method: 'GET',
      path: '/api/v1/profiling/status/:task',
      handle(ws, { params }) {
        const task = checkTask(ws, params.task)
        const company = ws.company(task.company_id)
        const failed = task.status === 'failed'
        return {
          status: 200,
          body: {
            task_id: task.task_id,
            status: task.status,
            queue_position: queuePosition(ws, task),
            error_message: failed
              ? '联网调查超时：目标站点长时间无响应'
              : task.status === 'cancelled'
                ? '任务在排队中被取消'
                : null,
            error_step: failed ? 'web_research' : null,
            company_name: task.product,
            country: company?.country ?? null,
            website: company?.website ?? null,
            depth: task.depth ?? company?.profiling?.depth ?? 'standard',
            failure_kind: task.failure_kind ?? null,
          },
        }
      },
    },
    {
      method: 'GET',
      path: '/api/v1/profiling/report/:task',
      handle(ws, { params }) {
        const task = checkTask(ws, params.task)
        if (task.status !== 'completed')
          return { status: 200, body: { outcome: 'not_ready', status: task.status, task_id: task.task_id } }
        const company = ws.company(task.company_id)
        if (!company?.profiling) throw notFound(`report of ${task.task_id}`)
        return { status: 200, body: { outcome: 'persisted', report_row: reportRow(company) } }
      },
    },
    {
      method: 'GET',
      path: '/api/v1/profiling/local/:task',
      handle(ws, { params }) {
        const task = checkTask(ws, params.task)
        return { status: 200, body: { outcome: 'none', task_id: task.task_id, report_row: null, error_message: null } }
      },
    },
    {
      method: 'POST',
      path: '/api/v1/profiling/tasks/:task/cancel',
      body: EMPTY_BODY,
      handle(ws, { params }) {
        const task = checkTask(ws, params.task)
        if (task.status !== 'queued' && task.status !== 'accepted') {
          return { status: 200, body: { outcome: 'not_cancellable', message: '任务已开始执行，无法取消' } }
        }
        task.status = 'cancelled'
        task.completed_at = isoAt(ws.now())
        ws.changed('tasks')
        return { status: 200, body: { outcome: 'cancelled' } }
      },
    },
    {
      method: 'POST',
      path: '/api/v1/profiling/tasks/:task/rerun',
      // country, website and company_id only when known.
      body: b.object({
        company_name: b.nonEmpty,
        depth: DEPTH,
        country: optional(b.text),
        website: optional(b.text),
        company_id: optional(b.nonEmpty),
        entity_hint: PICKED_ENTITY,
      }),
      handle(ws, { params, json }) {
        const task = checkTask(ws, params.task)
        const rerun = ws.startTask({
          task_type: 'profiling',
          company_id: task.company_id,
          depth: json.depth,
          rerun_of: task.task_id,
        })
        rerun.entity_hint = json.entity_hint ?? null
        // Started: the service answers without a body.
        return { status: 204 }
      },
    },
  ],
}
