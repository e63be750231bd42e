import { describe, expect, it } from 'vitest'
import {
  ageText,
  axisLabel,
  countMarkdownLinks,
  factorDimensionLabel,
  isPastReuseWindow,
  parseDimensions,
  parseNameSet,
  parseReportJson,
  parseRiskFactors,
  radarAriaLabel,
  radarGeometry,
  reportAgeDays,
  sourceAppendix,
  splitReport,
  vetoReason,
} from '../../../src/checks/report/profilingReport'
import { riskTier } from '../../../src/checks/report/riskTiers'

const stats = (dimensions: object) => JSON.stringify({ dimensions })

describe('radar geometry', () => {
  it('draws one text score at its distance and the missing five at the centre, greyed', () => {
    const geometry = radarGeometry(parseDimensions(stats({ legal: { score: '72', sufficiency: 'sufficient' } })))
    const [legal, ...others] = geometry.axes
    expect(legal).toMatchObject({ score: 72, scoreText: '72', greyed: false, point: { x: 150, y: 80 }, note: null })
    for (const axis of others) {
      expect(axis).toMatchObject({
        scoreText: '—',
        greyed: true,
        point: { x: 150, y: 152 },
        note: '本次调查未查询该维度',
      })
    }
    expect(geometry.shape.startsWith('150.00,80.00 150.00,152.00')).toBe(true)
  })

  it.each([
    ['a score above 100 at the full radius', { score: 130, sufficiency: 'sufficient' }, { x: 150, y: 52 }, '130'],
    ['a negative score at the centre', { score: -5, sufficiency: 'insufficient' }, { x: 150, y: 152 }, '-5'],
    ['a non-numeric text as null', { score: 'n/a', sufficiency: 'sufficient' }, { x: 150, y: 152 }, '—'],
  ])('places %s', (_name, legal, point, text) => {
    const [axis] = radarGeometry(parseDimensions(stats({ legal }))).axes
    expect(axis?.point).toEqual(point)
    expect(axis?.scoreText).toBe(text)
  })

  it('places labels around the chart with their anchors, the bottom one fixed', () => {
    const full = Object.fromEntries(
      ['legal', 'procurement', 'financial', 'industry', 'news', 'reviews'].map((k) => [
        k,
        { score: 50, sufficiency: 'sufficient' },
      ]),
    )
    const axes = radarGeometry(parseDimensions(stats(full))).axes
    expect(axes.map((a) => a.label.anchor)).toEqual(['middle', 'start', 'start', 'middle', 'end', 'end'])
    expect(axes[0]?.label).toEqual({ x: 150, y: 20, anchor: 'middle' })
    expect(axes[1]?.label).toEqual({ x: 267.78, y: 88, anchor: 'start' })
    expect(axes[1]?.scoreLabel).toEqual({ x: 267.78, y: 101 })
    expect(axes[3]?.label).toEqual({ x: 150, y: 302, anchor: 'middle' })
    expect(axes[3]?.scoreLabel).toEqual({ x: 150, y: 288 })
    expect(axes[1]?.point).toEqual({ x: 193.3, y: 127 })
    expect(radarGeometry({}).rings[0]).toBe(
      '150.00,127.00 171.65,139.50 171.65,164.50 150.00,177.00 128.35,164.50 128.35,139.50',
    )
  })

  it('labels the chart and each point for assistive technology', () => {
    const axes = radarGeometry(parseDimensions(stats({ legal: { score: 72, sufficiency: 'insufficient' } }))).axes
    expect(radarAriaLabel(axes)).toBe(
      '六维风险雷达，分值越高风险越低。法律合规 72 分，采购情况 — 分，财务情况 — 分，业内评价 — 分，行业新闻 — 分，客户评价 — 分',
    )
    expect(axisLabel(axes[0]!)).toBe('法律合规 72 分（数据不足，分值偏保守）')
  })

  it.each([[null], [''], ['{bad json'], [JSON.stringify({ dimensions: { legal: 5 } })]])(
    'finds no dimension in %j',
    (text) => {
      expect(parseDimensions(text)).toEqual({})
    },
  )
})

describe('report fields', () => {
  it.each([
    [JSON.stringify([{ label: '制裁名单' }, { label: '破产清算' }]), '制裁名单；破产清算'],
    [JSON.stringify([{ code: 'x' }, { label: '' }]), null],
    ['命中制裁名单', '命中制裁名单'],
    ['   ', null],
    [null, null],
  ])('reads the veto reason %j as %j', (text, reason) => {
    expect(vetoReason(text)).toBe(reason)
  })

  it('reads risk factors leniently and labels their dimensions', () => {
    const factors = parseRiskFactors(
      JSON.stringify([
        {
          dimension: 'legal',
          dimension_label: 'Legal',
          severity: 'high',
          summary: '诉讼',
          source_url: 'https://court.example/1',
        },
        { dimension: 'esg', dimension_label: '', type: 7 },
        { dimension: 'other', dimension_label: '其它' },
        'junk',
      ]),
    )
    expect(factors.map(factorDimensionLabel)).toEqual(['法律', 'esg', '其它', ''])
    expect(factors[1]?.type).toBe('')
    expect(parseRiskFactors(JSON.stringify({ dimension: 'legal' }))).toEqual([])
  })

  it('reads a name set only with a current name, keeping text entries', () => {
    expect(parseNameSet(JSON.stringify({ current_name: '', former_names: ['a'] }))).toBeNull()
    expect(
      parseNameSet(
        JSON.stringify({
          current_name: 'New Co',
          former_names: ['Old Co', 3],
          aliases: 'x',
          sources: { a: 'u', b: 1 },
        }),
      ),
    ).toEqual({ current_name: 'New Co', former_names: ['Old Co'], aliases: [], abbreviations: [], sources: { a: 'u' } })
  })

  it('reads candidates: blank names skipped, non-web sources emptied', () => {
    const verification = parseReportJson(
      JSON.stringify({
        verification_status: 'unverified',
        website: ' ',
        disambiguation_candidates: [
          { name: '  ', address: 'x' },
          { name: ' Hanoi Tools JSC ', registration_number: '0101', source: 'javascript:alert(1)', match_reason: 5 },
          { name: 'Hanoi Tools Ltd', source: 'https://registry.example/2' },
        ],
      }),
    )
    expect(verification.unverified).toBe(true)
    expect(verification.website).toBeNull()
    expect(verification.candidates).toEqual([
      { name: 'Hanoi Tools JSC', address: '', registrationNumber: '0101', source: '', matchReason: '' },
      {
        name: 'Hanoi Tools Ltd',
        address: '',
        registrationNumber: '',
        source: 'https://registry.example/2',
        matchReason: '',
      },
    ])
  })

  it.each([
    ['vetoed', '高风险（否决）', '因命中一票否决，不展示维度评分', 'danger'],
    ['limited', '评估受限', '评估受限：身份待核实，暂不评分', 'warning'],
    ['exotic', 'exotic', '本次未获取到维度数据', 'muted'],
    [null, '', '本次未获取到维度数据', 'muted'],
  ])('knows tier %j', (value, label, placeholder, style) => {
    expect(riskTier(value)).toMatchObject({ label, placeholder, style })
  })
})

describe('report age', () => {
  const now = Date.parse('2026-12-16T12:00:00Z')
  it.each([
    ['2026-12-16T11:00:00Z', 0, '今天', false],
    ['2026-12-15T11:00:00Z', 1, '昨天', false],
    ['2026-12-09T12:00:00Z', 7, '7 天前', false],
    ['2026-12-09T11:59:59Z', 7, '7 天前', true],
    ['2026-12-08T12:00:00Z', 8, '8 天前', true],
    ['2026-12-17T12:00:00Z', 0, '今天', false],
  ])('a report made %s is %i days old (%s), past the window: %s', (createdAt, days, text, past) => {
    expect(reportAgeDays(createdAt, now)).toBe(days)
    expect(ageText(days)).toBe(text)
    expect(isPastReuseWindow(createdAt, now)).toBe(past)
  })

  it('knows no age for a missing or unparsable time', () => {
    expect(reportAgeDays(null, now)).toBeNull()
    expect(reportAgeDays('soon', now)).toBeNull()
    expect(isPastReuseWindow('soon', now)).toBe(false)
  })
})

describe('report Markdown', () => {
  const report = [
    '# 背调报告',
    '',
    '## 1. 身份核实',
    '注册于河内。[来源](https://a.example)',
    '## 2. 财务',
    '',
    '## 10. 结论',
    '谨慎合作。',
    '## 附录：来源附录',
    '',
    '- [A](https://a.example)',
    '- [B](https://b.example) and [C](https://c.example)',
    '',
    '---',
    '旧说明',
    '---',
    '**免责声明**：仅供参考。  ',
    '',
  ].join('\n')

  it('splits before "## " lines and numbers the sections', () => {
    expect(splitReport(report).map((p) => p.section)).toEqual([null, '1', '2', '10', null])
    expect(splitReport(report)[0]?.text).toBe('# 背调报告\n')
  })

  it.each([
    ['a text without headings', 'just text', [null]],
    ['a blank text', ' \n ', []],
    ['a heading without a full stop', '## 1 Intro\nx', [null]],
  ])('splits %s', (_name, text, sections) => {
    expect(splitReport(text).map((p) => p.section)).toEqual(sections)
  })

  it('finds the appendix with its links and the disclaimer after the last rule', () => {
    const appendix = sourceAppendix(splitReport(report)[4]!)
    expect(appendix).toEqual({
      content: '\n- [A](https://a.example)\n- [B](https://b.example) and [C](https://c.example)\n\n---\n旧说明',
      disclaimer: '---\n**免责声明**：仅供参考。',
      linkCount: 3,
    })
  })

  it('keeps the whole appendix inside when no disclaimer follows the last rule', () => {
    const appendix = sourceAppendix({ text: '## 来源附录\n- [A](u)\n---\n**免责声明** x\n---\n结尾', section: null })
    expect(appendix).toEqual({ content: '- [A](u)\n---\n**免责声明** x\n---\n结尾', disclaimer: null, linkCount: 1 })
  })

  it.each([
    ['##来源附录 without a space', '##来源附录\nx'],
    ['a numbered section', '## 1. 概况\nx'],
  ])('does not take %s for the appendix', (_name, text) => {
    expect(sourceAppendix({ text, section: null })).toBeNull()
  })

  it('counts inline links only', () => {
    expect(countMarkdownLinks('[a](x) [b] (y) [c](z) https://d.example')).toBe(2)
  })
})
